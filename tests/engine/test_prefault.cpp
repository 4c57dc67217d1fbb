#include "platform/prefault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <span>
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

// Each size in turn is written whole and read back: too little room shows as a wrong byte,
// or as an overflow under the address sanitizer.
TEST(Prefault, ReadRoomHoldsEachSizeItIsGiven) {
  ReadRoom room;
  const std::byte *first_room = nullptr;
  for (const std::size_t size : {std::size_t{3} << 20, std::size_t{100}, std::size_t{3} << 20,
                                 std::size_t{5} << 20, std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE(size);
    room.Resize(size);
    ASSERT_EQ(room.size(), size);
    const std::span<std::byte> bytes = room;
    ASSERT_EQ(bytes.size(), size);
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::byte>(i * 7 + size);
    for (std::size_t i = 0; i < size; ++i)
      ASSERT_EQ(room.data()[i], static_cast<std::byte>(i * 7 + size)) << i;
    if (size == (std::size_t{3} << 20)) {
      // A size it held before is given in the same room, not in new memory.
      if (first_room == nullptr)
        first_room = room.data();
      EXPECT_EQ(room.data(), first_room);
    }
  }
}

TEST(Prefault, AReadRoomMovedFromIsEmptyAndTakesRoomAnew) {
  ReadRoom room;
  room.Resize(4096);
  ReadRoom moved = std::move(room);
  EXPECT_EQ(moved.size(), 4096U);
  EXPECT_EQ(room.size(), 0U); // NOLINT(bugprone-use-after-move): what a move leaves is tested
  room.Resize(100);
  ASSERT_NE(room.data(), nullptr);
  const std::span<std::byte> bytes = room;
  bytes[99] = std::byte{1};
  EXPECT_EQ(room.data()[99], std::byte{1});
}

// A large room starts on a huge page and is as long as whole huge pages; only the part asked
// for (or, with huge pages, the huge page around it) is made present, and it all holds bytes.
TEST(Prefault, LargeRoomIsMadePresentWhereAsked) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  LargeRoom room(kHuge + 1);
  ASSERT_EQ(room.size(), 2 * kHuge);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room.data()) % kHuge, 0u);
  const std::size_t pages = room.size() / page;
  ASSERT_EQ(ResidentPages(room.data(), pages, page), std::vector<bool>(pages, false));
  room.MakePresent(kHuge / 2, 3 * page);
  const std::vector<bool> resident = ResidentPages(room.data(), pages, page);
  if (resident[kHuge / 2 / page]) { // else the kernel cannot make pages present on request
    EXPECT_TRUE(resident[kHuge / 2 / page + 2]);
    EXPECT_FALSE(resident[kHuge / page]); // the second huge page is not touched
  }
  for (std::size_t i = 0; i < room.size(); i += 997)
    room.data()[i] = static_cast<std::byte>(i);
  for (std::size_t i = 0; i < room.size(); i += 997)
    ASSERT_EQ(room.data()[i], static_cast<std::byte>(i));

  LargeRoom moved = std::move(room);
  EXPECT_EQ(moved.size(), 2 * kHuge);
  EXPECT_EQ(room.size(), 0u); // NOLINT(bugprone-use-after-move): what a move leaves is tested
  EXPECT_EQ(room.data(), nullptr);
}

} // namespace
} // namespace vantrel
