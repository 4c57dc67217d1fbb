#include "platform/prefault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace vantrel {
namespace {

// Which pages of a mapping are resident.
std::vector<bool> ResidentPages(void *mapping, std::size_t pages, std::size_t page) {
  std::vector<unsigned char> flags(pages);
  EXPECT_EQ(::mincore(mapping, pages * page, flags.data()), 0);
  std::vector<bool> resident;
  for (unsigned char flag : flags)
    resident.push_back((flag & 1) != 0);
  return resident;
}

TEST(Prefault, OnlyTheWholePagesInsideTheRangeBecomePresent) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPages = 8;
  void *mapping =
      ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto *bytes = static_cast<std::byte *>(mapping);
  ASSERT_EQ(ResidentPages(mapping, kPages, page), std::vector<bool>(kPages, false));
  // From the middle of page 1 to the middle of page 6: pages 2 to 5 lie wholly inside.
  if (!PrefaultForWriting(bytes + page + page / 2, 5 * page)) {
    ::munmap(mapping, kPages * page);
    GTEST_SKIP() << "this kernel does not make pages present on request";
  }
  EXPECT_EQ(ResidentPages(mapping, kPages, page),
            (std::vector<bool>{false, false, true, true, true, true, false, false}));
  // Present pages read as zeros, as untouched ones do.
  EXPECT_EQ(bytes[3 * page + 7], std::byte{0});
  ::munmap(mapping, kPages * page);
}

TEST(Prefault, ResizeKeepsWhatTheBytesHeldAndAddsZeros) {
  struct Case {
    std::size_t held;
    std::size_t reserved;
    std::size_t size;
  };
  for (const Case c : {Case{0, 0, 3 << 20}, Case{5000, 0, 3 << 20}, Case{5000, 1 << 20, 1 << 20},
                       Case{5000, 0, 100}, Case{5000, 0, 5000}}) {
    SCOPED_TRACE(testing::Message() << c.held << " bytes held, " << c.size << " wanted");
    std::vector<std::byte> bytes;
    bytes.reserve(c.reserved);
    for (std::size_t i = 0; i < c.held; ++i)
      bytes.push_back(static_cast<std::byte>(i * 7 + 1));
    ResizePrefaulted(bytes, c.size);
    ASSERT_EQ(bytes.size(), c.size);
    for (std::size_t i = 0; i < c.size; ++i)
      ASSERT_EQ(bytes[i], i < c.held ? static_cast<std::byte>(i * 7 + 1) : std::byte{0}) << i;
  }
}

} // namespace
} // namespace vantrel
