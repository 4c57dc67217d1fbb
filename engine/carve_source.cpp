/*
 * Serves small reads at any position from one 256 KiB window, so that a parser hopping about in a
 * format seldom goes back to the source. The field reads, the compare, the copy and the search all
 * get their bytes from At, which checks the bounds and has Load move the window when the range
 * lies outside it. The pointer At yields points into that shared window and holds only until the
 * next load, so its callers use or copy the bytes at once. A refused range or failed read comes
 * out as an empty or false result.
 */
#include "engine/carve_source.h"

namespace vantrel::carve {

namespace {
constexpr std::size_t kWindowBytes = 256 * 1024;
} // namespace

bool SpanSource::Read(std::uint64_t offset, std::span<std::byte> out) {
  // Subtracting keeps the test right for huge offsets, where offset + out.size() could wrap round
  // and pass.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
    return false;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

CarveReader::CarveReader(ByteSource &source, std::uint64_t limit)
    : source_(source), size_(std::min(source.size(), limit)), window_(kWindowBytes) {}

bool CarveReader::Load(std::uint64_t offset) {
  // Windows start at multiples of 128 KiB: offset 300,000 loads from 262,144. The offset thus
  // falls in the first half, and the 128 KiB after it are inside the window too, which is why At
  // refuses longer ranges.
  const std::uint64_t start = offset - offset % (kWindowBytes / 2);
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, size_ - start));
  if (!source_.Read(start, std::span(window_.data(), length))) {
    // The failed read may have overwritten part of the window, so none of it may be served again.
    window_size_ = 0;
    return false;
  }
  window_start_ = start;
  window_size_ = length;
  return true;
}

const std::byte *CarveReader::At(std::uint64_t offset, std::size_t length) {
  if (length > kWindowBytes / 2 || !Fits(offset, length))
    return nullptr;
  if (offset < window_start_ || offset + length > window_start_ + window_size_) {
    if (!Load(offset))
      return nullptr;
  }
  return window_.data() + (offset - window_start_);
}

std::optional<std::uint8_t> CarveReader::U8(std::uint64_t offset) {
  const std::byte *p = At(offset, 1);
  if (p == nullptr)
    return std::nullopt;
  return static_cast<std::uint8_t>(*p);
}

std::optional<std::uint64_t> CarveReader::Be(std::uint64_t offset, unsigned width) {
  const std::byte *p = At(offset, width);
  if (p == nullptr || width == 0 || width > 8)
    return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i)
    value = value << 8 | static_cast<std::uint8_t>(p[i]);
  return value;
}

std::optional<std::uint64_t> CarveReader::Le(std::uint64_t offset, unsigned width) {
  const std::byte *p = At(offset, width);
  if (p == nullptr || width == 0 || width > 8)
    return std::nullopt;
  std::uint64_t value = 0;
  // Starts at the last byte, the most significant one: 01 02 gives 0x0201, where Be gives 0x0102.
  for (unsigned i = width; i-- > 0;)
    value = value << 8 | static_cast<std::uint8_t>(p[i]);
  return value;
}

std::optional<std::uint16_t> CarveReader::Be16(std::uint64_t offset) {
  const auto v = Be(offset, 2);
  return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
}
std::optional<std::uint32_t> CarveReader::Be32(std::uint64_t offset) {
  const auto v = Be(offset, 4);
  return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
}
std::optional<std::uint16_t> CarveReader::Le16(std::uint64_t offset) {
  const auto v = Le(offset, 2);
  return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
}
std::optional<std::uint32_t> CarveReader::Le32(std::uint64_t offset) {
  const auto v = Le(offset, 4);
  return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
}
std::optional<std::uint64_t> CarveReader::Le64(std::uint64_t offset) { return Le(offset, 8); }

bool CarveReader::Equals(std::uint64_t offset, std::string_view text) {
  const std::byte *p = At(offset, text.size());
  return p != nullptr && std::memcmp(p, text.data(), text.size()) == 0;
}

std::vector<std::byte> CarveReader::Bytes(std::uint64_t offset, std::size_t length) {
  const std::byte *p = At(offset, length);
  if (p == nullptr)
    return {};
  return std::vector<std::byte>(p, p + length);
}

std::optional<std::uint64_t> CarveReader::Find(std::uint64_t from, std::uint64_t until,
                                               std::string_view text) {
  if (text.empty() || text.size() > kWindowBytes / 4)
    return std::nullopt;
  until = std::min(until, size_);
  if (until < text.size())
    return std::nullopt;
  // With until 10 and a text of 4 bytes this is 6, so a hit ends at until at the latest.
  const std::uint64_t last = until - text.size(); // last possible start
  const std::size_t step = kWindowBytes / 4;
  // Each step tests up to 64 KiB of starting positions but reads text.size() - 1 bytes more, so a
  // match that straddles two steps is found in the first.
  for (std::uint64_t at = from; at <= last; at += step) {
    const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(step, last - at + 1));
    const std::byte *p = At(at, span + text.size() - 1);
    if (p == nullptr)
      return std::nullopt;
    const auto *begin = reinterpret_cast<const char *>(p);
    const std::string_view hay(begin, span + text.size() - 1);
    const auto hit = hay.find(text);
    if (hit != std::string_view::npos)
      return at + hit;
  }
  return std::nullopt;
}

} // namespace vantrel::carve
