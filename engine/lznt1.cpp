#include "engine/lznt1.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/le_reader.h"

namespace vantrel {

namespace {

// Chunk header: bits 0-11 hold the chunk's data length minus 1, bit 15 tells a compressed
// chunk from a stored one.
constexpr std::uint16_t kChunkLengthMask = 0x0FFF;
constexpr std::uint16_t kChunkCompressed = 0x8000;
constexpr std::size_t kChunkHeaderBytes = 2;
constexpr unsigned kTokensPerFlagByte = 8;
constexpr std::size_t kMinMatch = 3;

// Bits of a back-reference token that hold the match length at position pos (> 0) of the
// chunk's output: 12 up to position 16, one fewer each time the position doubles, so the
// offset field always reaches back to the chunk's start.
unsigned LengthBits(std::size_t pos) {
  unsigned bits = 12;
  for (std::size_t p = pos - 1; p >= 16; p >>= 1)
    --bits;
  return bits;
}

// Decodes one compressed chunk into window; yields the bytes produced. A token that points
// before the chunk's start or is cut off ends the chunk.
std::size_t DecodeChunk(const LeReader &chunk, std::span<std::byte> window) {
  std::size_t in = 0;
  std::size_t out = 0;
  while (in < chunk.size() && out < window.size()) {
    const std::uint8_t flags = *chunk.U8(in++);
    for (unsigned bit = 0; bit < kTokensPerFlagByte; ++bit) {
      if (in >= chunk.size() || out >= window.size())
        return out;
      if ((flags & (1u << bit)) == 0) {
        window[out++] = chunk.bytes()[in++];
        continue;
      }
      const auto token = chunk.U16(in);
      if (!token || out == 0)
        return out;
      in += 2;
      const unsigned length_bits = LengthBits(out);
      const std::size_t offset = (std::size_t{*token} >> length_bits) + 1;
      const std::size_t length = (*token & ((1u << length_bits) - 1)) + kMinMatch;
      if (offset > out)
        return out;
      // Byte by byte: a match may overlap the bytes it produces.
      for (std::size_t i = 0; i < length && out < window.size(); ++i, ++out)
        window[out] = window[out - offset];
    }
  }
  return out;
}

} // namespace

std::size_t Lznt1Decompress(std::span<const std::byte> in, std::span<std::byte> out) {
  const LeReader stream(in);
  std::size_t in_pos = 0;
  std::size_t out_base = 0;
  std::size_t reached = 0;
  while (out_base < out.size()) {
    const auto header = stream.U16(in_pos);
    if (!header || *header == 0)
      break;
    in_pos += kChunkHeaderBytes;
    const std::size_t length =
        std::min<std::size_t>((*header & kChunkLengthMask) + 1, in.size() - in_pos);
    const LeReader chunk(in.subspan(in_pos, length));
    in_pos += length;
    const auto window = out.subspan(out_base, std::min(kLznt1ChunkBytes, out.size() - out_base));
    std::size_t produced = 0;
    if (*header & kChunkCompressed) {
      produced = DecodeChunk(chunk, window);
    } else {
      produced = std::min(length, window.size());
      std::memcpy(window.data(), chunk.bytes().data(), produced);
    }
    if (produced > 0)
      reached = out_base + produced;
    out_base += kLznt1ChunkBytes;
  }
  return reached;
}

} // namespace vantrel
