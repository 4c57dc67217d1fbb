#pragma once
// Our LZNT1 decoder: the compression NTFS applies to each 4096-byte block of a compressed
// attribute's compression unit.
#include <cstddef>
#include <span>

namespace vantrel {

// Bytes of uncompressed data one LZNT1 chunk stands for.
inline constexpr std::size_t kLznt1ChunkBytes = 4096;

// Decodes the LZNT1 stream in into out. Each chunk fills the next 4096 bytes of out; a chunk
// that yields fewer bytes, a damaged chunk and everything after the stream's end leave their
// part of out untouched (the caller hands in a zeroed buffer). Decoding stops at the end
// marker (a chunk header of 0), at the end of in, or when out is full. Yields the offset just
// past the last byte written.
std::size_t Lznt1Decompress(std::span<const std::byte> in, std::span<std::byte> out);

} // namespace vantrel
