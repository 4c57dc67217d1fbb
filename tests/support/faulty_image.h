#pragma once
// An image source for imaging tests that fails reads touching chosen sectors, as a failing disk
// does: a read that covers a bad sector fails with EIO; a sector can be set to fail only for its
// first few reads (a weak sector that a retry gets).
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/image_source.h"

namespace vantrel::testing {

class FaultyImage final : public ImageSource {
public:
  explicit FaultyImage(std::vector<std::byte> bytes)
      : bytes_(std::make_shared<std::vector<std::byte>>(std::move(bytes))) {}
  // Reads these bytes as they are at each read: writes made to them elsewhere show.
  explicit FaultyImage(std::shared_ptr<std::vector<std::byte>> bytes) : bytes_(std::move(bytes)) {}

  // Sector (512 bytes) that never reads.
  void FailSector(std::uint64_t sector) { bad_.insert(sector); }
  // Sector that fails its first times reads, then reads.
  void WeakSector(std::uint64_t sector, int times) { weak_[sector] = times; }

  std::int64_t ReadAt(std::uint64_t position, std::span<std::byte> out) override {
    ++reads;
    if (position >= bytes_->size())
      return 0;
    const std::uint64_t count = std::min<std::uint64_t>(out.size(), bytes_->size() - position);
    for (std::uint64_t sector = position / 512; sector * 512 < position + count; ++sector) {
      const auto weak = weak_.find(sector);
      if (bad_.count(sector) != 0 || (weak != weak_.end() && weak->second > 0)) {
        if (weak != weak_.end())
          --weak->second;
        ++failed_reads;
        errno = EIO;
        return -1;
      }
    }
    std::memcpy(out.data(), bytes_->data() + position, count);
    return static_cast<std::int64_t>(count);
  }
  std::uint64_t Size() const override { return bytes_->size(); }

  int reads = 0;
  int failed_reads = 0;

private:
  std::shared_ptr<std::vector<std::byte>> bytes_;
  std::set<std::uint64_t> bad_;
  std::map<std::uint64_t, int> weak_;
};

} // namespace vantrel::testing
