#pragma once
// The NTFS on-disk layout: byte offsets of the fields the engine reads, per structure, and the
// values it compares them with. Every field is little-endian. Bytes per sector and sectors per
// cluster, shared with FAT, are in engine/boot_layout.h.
#include <cstddef>
#include <cstdint>

#include "engine/boot_layout.h"

namespace vantrel::ntfs {

// Boot sector.
inline constexpr std::size_t kTotalSectors = 40;      // 64-bit, sectors of the volume
inline constexpr std::size_t kMftCluster = 48;        // 64-bit, LCN of the MFT's first cluster
inline constexpr std::size_t kClustersPerRecord = 64; // 8-bit, signed: below 0, 2^-n bytes

// File record header.
inline constexpr std::size_t kRecordUsaOffset = 4;       // 16-bit, bytes from the record start
inline constexpr std::size_t kRecordUsaCount = 6;        // 16-bit, sequence number included
inline constexpr std::size_t kRecordFirstAttribute = 20; // 16-bit, bytes from the record start
inline constexpr std::size_t kRecordFlags = 22;          // 16-bit, kRecord... bits
inline constexpr std::size_t kRecordSequence = 16;       // 16-bit, reuse count of the record
inline constexpr std::size_t kRecordBase = 32;           // 64-bit, base record of an extension; 0
inline constexpr std::size_t kRecordNumber = 44; // 32-bit, the record's own number (NTFS 3.1 on)
// The update sequence array of a record that holds its own number starts here or later.
inline constexpr std::size_t kNumberedRecordUsa = 48;
// Records 0 to 15 hold the volume's own metadata; files and folders start after them.
inline constexpr std::uint32_t kFirstUserRecord = 16;
// The update sequence protects the last two bytes of every block of this many bytes.
inline constexpr std::size_t kFixupStride = 512;

// File record flags (kRecordFlags).
inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordIsDirectory = 0x0002;

// Attribute header, common part.
inline constexpr std::size_t kAttrType = 0;        // 32-bit, kAttr... type
inline constexpr std::size_t kAttrLength = 4;      // 32-bit, bytes of the whole attribute
inline constexpr std::size_t kAttrNonResident = 8; // 8-bit, 0 resident, else non-resident
inline constexpr std::size_t kAttrNameLength = 9;  // 8-bit, UTF-16 units
inline constexpr std::size_t kAttrNameOffset = 10; // 16-bit, bytes from the attribute start
inline constexpr std::size_t kAttrFlags = 12;      // 16-bit, kAttribute... bits
// The type that ends a record's attribute list.
inline constexpr std::uint32_t kEndOfAttributes = 0xFFFFFFFF;

// Attribute header, resident.
inline constexpr std::size_t kResidentValueLength = 16; // 32-bit, bytes
inline constexpr std::size_t kResidentValueOffset = 20; // 16-bit, bytes from the attribute start
inline constexpr std::size_t kResidentHeaderBytes = 24;

// Attribute header, non-resident.
inline constexpr std::size_t kNonResidentFirstVcn = 16;    // 64-bit, clusters
inline constexpr std::size_t kNonResidentLastVcn = 24;     // 64-bit, clusters
inline constexpr std::size_t kNonResidentRunList = 32;     // 16-bit, bytes from the attribute start
inline constexpr std::size_t kNonResidentAllocated = 40;   // 64-bit, bytes
inline constexpr std::size_t kNonResidentDataSize = 48;    // 64-bit, bytes
inline constexpr std::size_t kNonResidentInitialized = 56; // 64-bit, bytes of valid data
// Bytes every non-resident header holds: through the data size.
inline constexpr std::size_t kNonResidentHeaderBytes = 56;

// Attribute flags (kAttrFlags).
inline constexpr std::uint16_t kAttributeCompressed = 0x0001;
// Clusters of a compression unit: a compressed attribute stores its data in units of this
// many clusters, each compressed on its own.
inline constexpr std::uint64_t kCompressionUnitClusters = 16;
inline constexpr std::uint16_t kAttributeEncrypted = 0x4000;

// Attribute types the engine looks for.
inline constexpr std::uint32_t kAttrStandardInformation = 0x10;
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrData = 0x80;
inline constexpr std::uint32_t kAttrBitmap = 0xB0;

// $STANDARD_INFORMATION value.
inline constexpr std::size_t kStdInfoCreated = 0;  // 64-bit, NTFS time
inline constexpr std::size_t kStdInfoChanged = 16; // 64-bit, NTFS time of the record's last change

// $FILE_NAME value.
inline constexpr std::size_t kFileNameParent = 0;     // 64-bit reference; low 32 bits = record
inline constexpr std::size_t kFileNameLength = 64;    // 8-bit, UTF-16 units
inline constexpr std::size_t kFileNameNamespace = 65; // 8-bit, kNamespace...
inline constexpr std::size_t kFileNameText = 66;      // UTF-16LE
// The last name space: a name that is both the Win32 and the DOS name.
inline constexpr std::uint8_t kNamespaceWin32AndDos = 3;

} // namespace vantrel::ntfs
