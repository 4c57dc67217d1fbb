#pragma once
// FAT volume geometry: the boot sector copy of the running FAT operation, positions of the
// allocation table, root region and clusters, allocation-table entries and the two ways of
// following clusters, and directory-entry dates.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/boot_layout.h"
#include "engine/rda_buffering.h"
#include "engine/records.h"

namespace vantrel {

// Sector 0 of the FAT volume being worked on; each FAT operation fills it when it starts.
extern std::array<std::byte, bpb::kBootSectorBytes> FatBoot;

// Fills FatBoot with the 512 bytes at position 0 of reader (zeros where nothing arrived).
void ReadFatBoot(TBuffer &reader);

// Boot-sector values.
std::uint32_t FatBytesPerSector();
std::uint32_t FatSectorsPerCluster();
std::uint32_t FatRootEntryCount();
std::uint32_t FatRootCluster(); // FAT32: the root directory's first cluster
// Sectors per cluster × bytes per sector.
std::int64_t FatClusterBytes();

// Byte positions on the volume. A cluster below 2 may give a negative position.
std::int64_t FatTablePosition();
std::int64_t FatRootPosition();
std::int64_t FatRootLength();
std::int64_t FatClusterPosition(std::uint64_t cluster, bool fat12_or_16);

// True for a drive whose root directory is the fixed region of FAT12/FAT16 ("FAT").
bool IsFat1216(const DriveInfo &drive);
// The drive's cluster count: TotalBytes ÷ sectors per cluster ÷ bytes per sector (0 when the
// boot sector gives 0 for either).
std::int64_t FatClusterCount(const DriveInfo &drive);
// Entry width in bits: 32 for "FAT32" (and unknown names), 12 or 16 for "FAT" by cluster count.
unsigned FatEntryWidth(const DriveInfo &drive);
// The smallest entry value that ends a chain at that width.
std::uint32_t FatEndOfChain(unsigned width);

// The allocation-table entry of cluster n; 0 when its bytes could not be read.
std::uint32_t FatEntry(TBuffer &table, std::uint64_t n, unsigned width);
// True when cluster n's entry could be read and marks it free. A cluster whose entry cannot be
// read may hold another file's data: it is not known to be free.
bool FatClusterIsFree(TBuffer &table, std::uint64_t n, unsigned width);
// The cluster after n in a directory walk; for a deleted directory a free entry ends the chain.
std::uint32_t NextDirCluster(TBuffer &table, std::uint32_t n, unsigned width, bool deleted);
// The first free cluster above n and below limit, or 0.
std::uint64_t NextFreeCluster(TBuffer &table, std::uint64_t n, std::uint64_t limit, unsigned width);

// A directory entry's date and time as days since 1899-12-30; 0 for an invalid date.
double DosDateTime(std::uint16_t date, std::uint16_t time);

} // namespace vantrel
