#pragma once
// Memory about to be written whole, made present in one call instead of one page fault per
// page as it is first touched: a fault costs far more than the copy of the page it brings.
#include <cstddef>
#include <vector>

namespace vantrel {

// Makes the whole pages inside [data, data + size) present and writable; false when the
// system could not (a kernel before 5.14), and the pages then come as they are touched.
bool PrefaultForWriting(void *data, std::size_t size);

// Resizes bytes to size; the room it newly takes is made present before it is filled.
void ResizePrefaulted(std::vector<std::byte> &bytes, std::size_t size);

} // namespace vantrel
