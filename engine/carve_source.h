#pragma once
// What the carver reads through: a bounded source of bytes that starts where a file may start.
// The carver never asks for a byte at or past size(), so a source over part of a volume never
// reads past what the volume holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::carve {

class ByteSource {
public:
  virtual ~ByteSource() = default;
  // Bytes the source can deliver from its start.
  virtual std::uint64_t size() const = 0;
  // Copies the bytes at offset into out (offset + out.size() <= size()); false when they could
  // not be read.
  virtual bool Read(std::uint64_t offset, std::span<std::byte> out) = 0;
};

// A source over bytes in memory.
class SpanSource final : public ByteSource {
public:
  explicit SpanSource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool Read(std::uint64_t offset, std::span<std::byte> out) override;

private:
  std::span<const std::byte> bytes_;
};

// Random reads over a source through one cached window, with big- and little-endian fields.
// Every read past the source's end (or a failed read) yields std::nullopt.
class CarveReader {
public:
  explicit CarveReader(ByteSource &source, std::uint64_t limit = UINT64_MAX);
  // Bytes readable: the source's size, or less when a limit was given.
  std::uint64_t size() const { return size_; }
  bool Fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  std::optional<std::uint8_t> U8(std::uint64_t offset);
  std::optional<std::uint64_t> Be(std::uint64_t offset, unsigned width);
  std::optional<std::uint64_t> Le(std::uint64_t offset, unsigned width);
  std::optional<std::uint16_t> Be16(std::uint64_t offset);
  std::optional<std::uint32_t> Be32(std::uint64_t offset);
  std::optional<std::uint16_t> Le16(std::uint64_t offset);
  std::optional<std::uint32_t> Le32(std::uint64_t offset);
  std::optional<std::uint64_t> Le64(std::uint64_t offset);
  // True when the bytes at offset are text.
  bool Equals(std::uint64_t offset, std::string_view text);
  // Copies length bytes at offset (empty when they do not fit).
  std::vector<std::byte> Bytes(std::uint64_t offset, std::size_t length);
  // The first position in [from, until) where text starts, whole inside the source.
  std::optional<std::uint64_t> Find(std::uint64_t from, std::uint64_t until, std::string_view text);

private:
  bool Load(std::uint64_t offset);
  const std::byte *At(std::uint64_t offset, std::size_t length);

  ByteSource &source_;
  std::uint64_t size_;
  std::vector<std::byte> window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_size_ = 0;
};

} // namespace vantrel::carve
