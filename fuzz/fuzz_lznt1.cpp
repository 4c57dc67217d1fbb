// The LZNT1 decoder on arbitrary input. The first two bytes choose the output's size (up to
// one compression unit of 64 KiB clusters and a little more), the rest is the compressed
// stream. Bytes past the reported end of the output must stay as they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/lznt1.h"

namespace {

constexpr std::byte kCanary{0xA5};
constexpr std::size_t kMaxOutput = 16 * 65536 + 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2)
    return 0;
  const std::size_t wanted = (std::size_t{data[0]} | std::size_t{data[1]} << 8) * 17;
  std::vector<std::byte> out(std::min(wanted, kMaxOutput), kCanary);
  const auto in = std::as_bytes(std::span<const std::uint8_t>(data + 2, size - 2));
  const std::size_t reached = vantrel::Lznt1Decompress(in, out);
  if (reached > out.size())
    std::abort();
  if (!std::all_of(out.begin() + static_cast<std::ptrdiff_t>(reached), out.end(),
                   [](std::byte b) { return b == kCanary; }))
    std::abort();
  return 0;
}
