#pragma once
// The one reader for on-disk fields: little-endian values at byte offsets of a span,
// bounds-checked. A field that does not fit in the span reads as std::nullopt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantrel {

class LeReader {
public:
  LeReader() = default;
  explicit LeReader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  LeReader(const std::byte *data, std::size_t size) : bytes_(data, size) {}

  std::size_t size() const { return bytes_.size(); }
  std::span<const std::byte> bytes() const { return bytes_; }

  // True when [offset, offset + length) lies inside the span (no wrap-around).
  bool Fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  std::optional<std::uint8_t> U8(std::uint64_t offset) const {
    return Unsigned<std::uint8_t>(offset);
  }
  std::optional<std::uint16_t> U16(std::uint64_t offset) const {
    return Unsigned<std::uint16_t>(offset);
  }
  std::optional<std::uint32_t> U32(std::uint64_t offset) const {
    return Unsigned<std::uint32_t>(offset);
  }
  std::optional<std::uint64_t> U64(std::uint64_t offset) const {
    return Unsigned<std::uint64_t>(offset);
  }
  std::optional<std::int8_t> I8(std::uint64_t offset) const {
    return Signed<std::int8_t, std::uint8_t>(offset);
  }
  std::optional<std::int64_t> I64(std::uint64_t offset) const {
    return Signed<std::int64_t, std::uint64_t>(offset);
  }

  // An unsigned little-endian value of width bytes (1 to 8), as used by NTFS run lists.
  std::optional<std::uint64_t> UnsignedN(std::uint64_t offset, unsigned width) const {
    if (width == 0 || width > 8 || !Fits(offset, width))
      return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
      value |= static_cast<std::uint64_t>(bytes_[offset + i]) << (8 * i);
    return value;
  }

  // A signed little-endian value of width bytes (1 to 8), sign-extended.
  std::optional<std::int64_t> SignedN(std::uint64_t offset, unsigned width) const {
    const auto raw = UnsignedN(offset, width);
    if (!raw)
      return std::nullopt;
    if (width == 8)
      return static_cast<std::int64_t>(*raw);
    const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
    return static_cast<std::int64_t>((*raw ^ sign) - sign);
  }

  // The sub-span [offset, offset + length), if it fits.
  std::optional<LeReader> Sub(std::uint64_t offset, std::uint64_t length) const {
    if (!Fits(offset, length))
      return std::nullopt;
    return LeReader(bytes_.subspan(offset, length));
  }

private:
  template <typename T> std::optional<T> Unsigned(std::uint64_t offset) const {
    const auto value = UnsignedN(offset, sizeof(T));
    if (!value)
      return std::nullopt;
    return static_cast<T>(*value);
  }
  template <typename S, typename U> std::optional<S> Signed(std::uint64_t offset) const {
    const auto value = Unsigned<U>(offset);
    if (!value)
      return std::nullopt;
    return static_cast<S>(*value);
  }

  std::span<const std::byte> bytes_;
};

// Stores value as little-endian bytes at out[offset...]; false when it does not fit.
inline bool WriteLe(std::span<std::byte> out, std::uint64_t offset, std::uint64_t value,
                    unsigned width) {
  if (width > 8 || offset > out.size() || width > out.size() - offset)
    return false;
  for (unsigned i = 0; i < width; ++i)
    out[offset + i] = static_cast<std::byte>(value >> (8 * i));
  return true;
}

} // namespace vantrel
