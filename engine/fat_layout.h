#pragma once
// The FAT12/16/32 on-disk layout: byte offsets of the fields the engine reads and writes, per
// structure, and the values it compares them with. Every field is little-endian. Bytes per
// sector and sectors per cluster, shared with NTFS, are in engine/boot_layout.h.
#include <cstddef>
#include <cstdint>

#include "engine/boot_layout.h"

namespace vantrel::fat {

// Boot sector: the BIOS parameter block.
inline constexpr std::size_t kReservedSectors = 14; // 16-bit, sectors before the first table
inline constexpr std::size_t kTableCount = 16;      // 8-bit, allocation tables
inline constexpr std::size_t kRootEntryCount = 17;  // 16-bit, entries of the fixed root region
inline constexpr std::size_t kTotalSectors16 = 19;  // 16-bit, sectors; 0: see kTotalSectors32
inline constexpr std::size_t kTableSectors16 = 22;  // 16-bit, sectors per table; 0 on FAT32
inline constexpr std::size_t kTotalSectors32 = 32;  // 32-bit, sectors

// Boot sector: the FAT32 extension.
inline constexpr std::size_t kTableSectors32 = 36; // 32-bit, sectors per table
inline constexpr std::size_t kRootCluster = 44;    // 32-bit, first cluster of the root folder

// Directory entry (short entry), 32 bytes.
inline constexpr std::size_t kEntryBytes = 32;
inline constexpr std::size_t kEntryName = 0;         // kEntryNameBytes, OEM code page, blank-padded
inline constexpr std::size_t kEntryExtension = 8;    // kEntryExtensionBytes, as the name
inline constexpr std::size_t kEntryAttributes = 11;  // 8-bit, kAttr... bits
inline constexpr std::size_t kEntryCreatedTime = 14; // 16-bit, DOS time
inline constexpr std::size_t kEntryCreatedDate = 16; // 16-bit, DOS date
inline constexpr std::size_t kEntryClusterHigh = 20; // 16-bit, high half of the first cluster
inline constexpr std::size_t kEntryModifiedTime = 22; // 16-bit, DOS time
inline constexpr std::size_t kEntryModifiedDate = 24; // 16-bit, DOS date
inline constexpr std::size_t kEntryClusterLow = 26;   // 16-bit, low half of the first cluster
inline constexpr std::size_t kEntryFileSize = 28;     // 32-bit, bytes
inline constexpr std::size_t kEntryNameBytes = 8;
inline constexpr std::size_t kEntryExtensionBytes = 3;

// The first byte of the name: the entry was deleted.
inline constexpr std::uint8_t kDeletedMark = 0xE5;

// Attribute bits (kEntryAttributes).
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrReserved = 0x40 | 0x80;
// All four of read-only, hidden, system and volume label: a long-name entry.
inline constexpr std::uint8_t kAttrLongName = 0x0F;

// Long-name entry: 13 UTF-16LE code units of the name in three pieces; the attribute byte
// sits at kEntryAttributes as in a short entry.
inline constexpr std::size_t kLongPiece1 = 1;  // kLongPiece1Units × 16-bit
inline constexpr std::size_t kLongPiece2 = 14; // kLongPiece2Units × 16-bit
inline constexpr std::size_t kLongPiece3 = 28; // kLongPiece3Units × 16-bit
inline constexpr std::size_t kLongPiece1Units = 5;
inline constexpr std::size_t kLongPiece2Units = 6;
inline constexpr std::size_t kLongPiece3Units = 2;

// Allocation-table entries: the bits that count at each width, and the smallest value that
// ends a chain.
inline constexpr std::uint32_t kFat12Mask = 0x0FFF;
inline constexpr std::uint32_t kFat16Mask = 0xFFFF;
inline constexpr std::uint32_t kFat32Mask = 0x0FFFFFFF; // the top 4 bits are reserved
inline constexpr std::uint32_t kFat12EndOfChain = 0xFF8;
inline constexpr std::uint32_t kFat16EndOfChain = 0xFFF8;
inline constexpr std::uint32_t kFat32EndOfChain = 0x0FFFFFF8;

} // namespace vantrel::fat
