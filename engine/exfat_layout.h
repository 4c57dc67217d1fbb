#pragma once
// The exFAT on-disk layout: byte offsets of the fields the engine reads and writes, per
// structure, and the values it compares them with. Every field is little-endian.
#include <cstddef>
#include <cstdint>

namespace vantrel::exfat {

// Boot region: twelve sectors (boot sector, eight extended boot sectors, OEM parameters, a
// reserved sector, the checksum sector); the backup boot region follows it at sector 12.
inline constexpr std::uint64_t kBootRegionSectors = 12;
inline constexpr std::uint64_t kBackupBootSector = 12;
inline constexpr std::uint64_t kChecksumSector = 11; // repeats the region's 32-bit checksum

// Boot sector.
inline constexpr std::size_t kJumpBoot = 0;                 // 3 bytes, kJumpBootValue
inline constexpr std::size_t kFileSystemName = 3;           // 8 bytes, kFileSystemNameValue
inline constexpr std::size_t kMustBeZero = 11;              // kMustBeZeroBytes bytes, all 0
inline constexpr std::size_t kVolumeLength = 72;            // 64-bit, sectors
inline constexpr std::size_t kFatOffset = 80;               // 32-bit, sectors to the first FAT
inline constexpr std::size_t kFatLength = 84;               // 32-bit, sectors per FAT
inline constexpr std::size_t kClusterHeapOffset = 88;       // 32-bit, sectors to cluster 2
inline constexpr std::size_t kClusterCount = 92;            // 32-bit, clusters of the heap
inline constexpr std::size_t kRootCluster = 96;             // 32-bit, first cluster of the root
inline constexpr std::size_t kVolumeFlags = 106;            // 16-bit, bit 0: second FAT active
inline constexpr std::size_t kBytesPerSectorShift = 108;    // 8-bit, kMin… to kMax…
inline constexpr std::size_t kSectorsPerClusterShift = 109; // 8-bit, up to kMaxClusterShift − above
inline constexpr std::size_t kNumberOfFats = 110;           // 8-bit, 1 or 2
inline constexpr std::size_t kPercentInUse = 112;           // 8-bit
inline constexpr std::size_t kBootSignature = 510;          // 16-bit, kBootSignatureValue
inline constexpr std::size_t kMustBeZeroBytes = 53;
inline constexpr std::uint8_t kJumpBootValue[3] = {0xEB, 0x76, 0x90};
inline constexpr char kFileSystemNameValue[] = "EXFAT   "; // 8 characters
inline constexpr std::uint16_t kBootSignatureValue = 0xAA55;
inline constexpr std::uint16_t kVolumeFlagActiveFat = 0x0001;
inline constexpr std::uint8_t kMinBytesPerSectorShift = 9;
inline constexpr std::uint8_t kMaxBytesPerSectorShift = 12;
inline constexpr std::uint8_t kMaxClusterShift = 25; // bytes per sector × sectors per cluster
// Data clusters are numbered from 2; the heap holds at most this many.
inline constexpr std::uint32_t kFirstCluster = 2;
inline constexpr std::uint32_t kMaxClusterCount = 0xFFFFFFF5;

// The boot checksum leaves out the volume flags and the percent in use (they change while
// the volume is mounted).
inline constexpr std::size_t kChecksumSkipped[] = {106, 107, 112};

// FAT entries: 32-bit; at or above kFatBad a chain ends (bad cluster or end of chain).
inline constexpr std::size_t kFatEntryBytes = 4;
inline constexpr std::uint32_t kFatBad = 0xFFFFFFF7;

// Directory entry, 32 bytes.
inline constexpr std::size_t kEntryBytes = 32;
inline constexpr std::size_t kEntryType = 0; // 8-bit: kType… with kTypeInUse set while in use

// Entry types, and the bit that tells an entry in use from a deleted one.
inline constexpr std::uint8_t kTypeEndOfDirectory = 0x00;
inline constexpr std::uint8_t kTypeInUse = 0x80;
inline constexpr std::uint8_t kTypeBitmap = 0x81;
inline constexpr std::uint8_t kTypeUpcase = 0x82;
inline constexpr std::uint8_t kTypeVolumeLabel = 0x83;
inline constexpr std::uint8_t kTypeFile = 0x85;
inline constexpr std::uint8_t kTypeStream = 0xC0;
inline constexpr std::uint8_t kTypeFileName = 0xC1;
inline constexpr std::uint8_t kTypeVolumeGuid = 0xA0;

// File entry (the primary entry of a file's or folder's entry set).
inline constexpr std::size_t kFileSecondaryCount = 1; // 8-bit, entries after this one
inline constexpr std::size_t kFileSetChecksum = 2;    // 16-bit, over the set, this field left out
inline constexpr std::size_t kFileAttributes = 4;     // 16-bit, kAttrDirectory
inline constexpr std::size_t kFileCreated = 8;        // 32-bit timestamp (DOS date << 16 | time)
inline constexpr std::size_t kFileModified = 12;      // 32-bit timestamp
inline constexpr std::size_t kFileCreated10ms = 20;   // 8-bit, 0 to 199 hundredths
inline constexpr std::size_t kFileModified10ms = 21;  // 8-bit
inline constexpr std::size_t kFileCreatedUtcOffset = 22;  // 8-bit, kUtcOffsetValid + quarters
inline constexpr std::size_t kFileModifiedUtcOffset = 23; // 8-bit
inline constexpr std::uint16_t kAttrDirectory = 0x0010;
inline constexpr std::uint8_t kMinSecondaryCount = 2;  // stream extension and one name
inline constexpr std::uint8_t kMaxSecondaryCount = 18; // stream extension and 17 names
inline constexpr std::uint8_t kUtcOffsetValid = 0x80;  // the low 7 bits: signed quarter hours
inline constexpr std::uint8_t kMax10ms = 199;

// Stream extension entry.
inline constexpr std::size_t kStreamFlags = 1;         // 8-bit, kFlag…
inline constexpr std::size_t kStreamNameLength = 3;    // 8-bit, UTF-16 units
inline constexpr std::size_t kStreamNameHash = 4;      // 16-bit, over the up-cased name
inline constexpr std::size_t kStreamValidLength = 8;   // 64-bit, bytes written
inline constexpr std::size_t kStreamFirstCluster = 20; // 32-bit
inline constexpr std::size_t kStreamDataLength = 24;   // 64-bit, bytes
inline constexpr std::uint8_t kFlagAllocationPossible = 0x01;
inline constexpr std::uint8_t kFlagNoFatChain = 0x02;

// File name entry: 15 UTF-16LE units of the name.
inline constexpr std::size_t kNameUnits = 2;
inline constexpr std::size_t kNameUnitsPerEntry = 15;

// Allocation bitmap and up-case table entries (in the root folder).
inline constexpr std::size_t kBitmapFlags = 1;         // 8-bit, bit 0: of the second FAT
inline constexpr std::size_t kUpcaseChecksum = 4;      // 32-bit, over the table's bytes
inline constexpr std::size_t kSystemFirstCluster = 20; // 32-bit, both entries
inline constexpr std::size_t kSystemDataLength = 24;   // 64-bit, both entries
inline constexpr std::uint8_t kBitmapOfSecondFat = 0x01;
// In the compressed up-case table, this unit is followed by a count of identity mappings.
inline constexpr std::uint16_t kUpcaseRunMark = 0xFFFF;

} // namespace vantrel::exfat
