// The boot sector's sectors-per-cluster byte: plain values, and NTFS's negative form for
// clusters above 64 KiB.
#include "engine/cluster_size.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(SectorsPerClusterFromBoot, Table) {
  const std::pair<std::uint8_t, std::uint32_t> cases[] = {
      // As stored, up to FAT's and NTFS's largest plain value.
      {0x00, 0},
      {0x01, 1},
      {0x08, 8},
      {0x80, 128},
      // Negative: 2 to the power of minus the value (0xF8: 128 KiB with 512-byte sectors,
      // 0xF4: 2 MiB).
      {0xFF, 2},
      {0xF9, 128},
      {0xF8, 256},
      {0xF7, 512},
      {0xF4, 4096},
      // Beyond any real cluster: kept as stored.
      {0x81, 0x81},
      {0xF3, 0xF3},
  };
  for (const auto &[value, sectors] : cases)
    EXPECT_EQ(SectorsPerClusterFromBoot(value), sectors) << int{value};
}

} // namespace
} // namespace vantrel
