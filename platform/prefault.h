#pragma once
// Memory about to be written whole, made present in one call instead of one page fault per
// page as it is first touched: a fault costs far more than the copy of the page it brings.
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace vantrel {

// Makes the whole pages inside [data, data + size) present and writable; false when the
// system could not (a kernel before 5.14), and the pages then come as they are touched.
bool PrefaultForWriting(void *data, std::size_t size);

// Memory reserved whole for records written as they come, made present a part at a time. Where
// the system has huge pages they back it, so that one fault brings 2 MiB instead of 4 KiB.
class LargeRoom {
public:
  // The size of a huge page, the least a LargeRoom reserves.
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  LargeRoom() = default;
  // Reserves size bytes, none of them present yet; throws std::bad_alloc when it cannot.
  explicit LargeRoom(std::size_t size);
  LargeRoom(LargeRoom &&other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  LargeRoom &operator=(LargeRoom &&other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~LargeRoom();

  std::size_t size() const { return size_; }
  std::byte *data() const { return bytes_; }
  // Makes the bytes from offset on, size of them, present and writable.
  void MakePresent(std::size_t offset, std::size_t size) const;

private:
  std::byte *bytes_ = nullptr;
  std::size_t size_ = 0;
};

// Room that reads fill: it is not cleared first, since writing zeros into fresh memory costs
// about as much as reading into it. What it holds after Resize is unspecified until written.
// Room of a huge page or more is a LargeRoom, made present whole.
class ReadRoom {
public:
  ReadRoom() = default;
  ReadRoom(ReadRoom &&other) noexcept
      : small_(std::move(other.small_)), large_(std::move(other.large_)),
        bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ReadRoom &operator=(ReadRoom &&other) noexcept {
    small_ = std::move(other.small_);
    large_ = std::move(other.large_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  // Makes room for size bytes; the room it newly takes is made present.
  void Resize(std::size_t size);

  std::size_t size() const { return size_; }
  std::byte *data() { return bytes_; }
  const std::byte *data() const { return bytes_; }
  operator std::span<std::byte>() { return {bytes_, size_}; }
  operator std::span<const std::byte>() const { return {bytes_, size_}; }

private:
  std::unique_ptr<std::byte[]> small_;
  LargeRoom large_;
  std::byte *bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

} // namespace vantrel
