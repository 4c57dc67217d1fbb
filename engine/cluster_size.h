#pragma once
// The sectors-per-cluster byte of a boot sector (offset 13), as every reader of it decodes it.
#include <cstdint>

namespace vantrel {

// Sectors per cluster of the boot sector's byte. 1 to 128 stand as stored (FAT's only form).
// NTFS writes clusters above 64 KiB as a negative byte, -12 to -1 (0xF4 to 0xFF), meaning 2 to
// the power of minus the value: 0xF8 is 256 sectors, 128 KiB with 512-byte sectors. 0 stays 0;
// 0x81 to 0xF3 would mean more than 4096 sectors, which no volume has, and keep their plain
// value like any other damaged byte.
constexpr std::uint32_t SectorsPerClusterFromBoot(std::uint8_t value) {
  constexpr std::uint8_t kFirstNegative = 0xF4; // -12
  if (value < kFirstNegative)
    return value;
  return std::uint32_t{1} << (256 - value);
}

} // namespace vantrel
