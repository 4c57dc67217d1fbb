#pragma once
// The catalogue the view and window benchmarks share.

namespace vantrel {

// Fills FoundFiles with a million files spread over a thousand folders (ids 100 to 1099) of the
// drives c and d, with type groups assigned; a catalogue already filled is kept.
void FillViewCatalogue();

} // namespace vantrel
