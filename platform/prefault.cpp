#include "platform/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vantrel {

bool PrefaultForWriting(void *data, std::size_t size) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + size) / page * page;
  return end <= first ||
         ::madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE) == 0;
}

void ReadRoom::Resize(std::size_t size) {
  if (size > capacity_) {
    // The old room goes first: none of it is kept.
    small_.reset();
    large_ = LargeRoom();
    if (size >= LargeRoom::kHugePage) {
      large_ = LargeRoom(size);
      bytes_ = large_.data();
      capacity_ = large_.size();
    } else {
      small_ = std::make_unique_for_overwrite<std::byte[]>(size);
      bytes_ = small_.get();
      capacity_ = size;
    }
    PrefaultForWriting(bytes_, capacity_);
  }
  size_ = size;
}

LargeRoom::LargeRoom(std::size_t size) {
  const std::size_t whole = (size + kHugePage - 1) / kHugePage * kHugePage;
  // Mapped a huge page longer than asked, then cut to a run that starts on a huge page.
  void *mapping = ::mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED)
    throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start)
    ::munmap(mapping, aligned - start);
  if (const std::size_t tail = start + kHugePage - aligned; tail > 0)
    ::munmap(reinterpret_cast<void *>(aligned + whole), tail);
  bytes_ = reinterpret_cast<std::byte *>(aligned);
  size_ = whole;
  // Without huge pages (a system that has them off) the room is made of small pages as any.
  ::madvise(bytes_, size_, MADV_HUGEPAGE);
#if defined(__SANITIZE_ADDRESS__)
  // Records in the room hold the heap's memory (their texts): the leak checker looks there.
  __lsan_register_root_region(bytes_, size_);
#endif
}

LargeRoom::~LargeRoom() {
  if (bytes_ == nullptr)
    return;
#if defined(__SANITIZE_ADDRESS__)
  __lsan_unregister_root_region(bytes_, size_);
#endif
  ::munmap(bytes_, size_);
}

void LargeRoom::MakePresent(std::size_t offset, std::size_t size) const {
  PrefaultForWriting(bytes_ + offset, size);
}

} // namespace vantrel
