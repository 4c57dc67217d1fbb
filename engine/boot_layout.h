#pragma once
// The boot-sector fields FAT and NTFS share: both start with the same BIOS parameter block.
// Offsets are bytes from the start of sector 0; every field is little-endian. The fields of
// one file system only are in engine/fat_layout.h and engine/ntfs_layout.h.
#include <cstddef>
#include <cstdint>

namespace vantrel::bpb {

// Bytes of the boot sector the engine keeps a copy of.
inline constexpr std::size_t kBootSectorBytes = 512;

inline constexpr std::size_t kOemName = 3;            // 8 bytes, "NTFS    " on NTFS
inline constexpr std::size_t kBytesPerSector = 11;    // 16-bit, bytes
inline constexpr std::size_t kSectorsPerCluster = 13; // 8-bit, see SectorsPerClusterFromBoot
inline constexpr std::size_t kMediaDescriptor = 21;   // 8-bit
inline constexpr std::size_t kSectorsPerTrack = 24;   // 16-bit
inline constexpr std::size_t kHeads = 26;             // 16-bit

// Media descriptor of a removable disk (a floppy).
inline constexpr std::uint8_t kMediaFloppy = 0xF0;

} // namespace vantrel::bpb
