#include "platform/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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
    bytes_.reset(); // the old room goes first: none of it is kept
    bytes_ = std::make_unique_for_overwrite<std::byte[]>(size);
    capacity_ = size;
    PrefaultForWriting(bytes_.get(), size);
  }
  size_ = size;
}

} // namespace vantrel
