/*
 * Reads two raw pieces of a drive through a TBuffer that each function opens for itself: a found
 * NTFS file's record and the drive's first sector. The record needs two reads, first the boot
 * sector for the volume's geometry, then the bytes at the place worked out from it.
 */
#include "engine/admin_dump.h"

#include "engine/boot_layout.h"
#include "engine/cluster_size.h"
#include "engine/le_reader.h"
#include "engine/rda_buffering.h"

namespace vantrel {

bool ReadMftRecordDump(const FoundFile &file, std::vector<std::byte> &out) {
  if (file.FileSystem != "NTFS" || file.EntryCluster <= 0)
    return false;
  TBuffer reader(file.DriveLetter, ReaderBufferSectors);
  if (reader.State != 0)
    return false;
  std::vector<std::byte> boot(kSectorSize);
  if (reader.ReadBytes(kSectorSize, boot.data(), 0) != kSectorSize)
    return false;
  const LeReader fields(boot);
  const std::int64_t bytes_per_sector = fields.U16(bpb::kBytesPerSector).value_or(0);
  const std::int64_t per_cluster =
      SectorsPerClusterFromBoot(fields.U8(bpb::kSectorsPerCluster).value_or(0));
  if (bytes_per_sector == 0 || per_cluster == 0)
    return false;
  // With 8 sectors per cluster and 512-byte sectors, entry cluster 100 and offset 1024 give 800 +
  // 2 = sector 802. The division drops any offset within the sector.
  const std::int64_t sector = file.EntryCluster * per_cluster + file.EntryOffset / bytes_per_sector;
  out.assign(kMftDumpBytes, std::byte{0});
  return reader.ReadBytes(kMftDumpBytes, out.data(), sector * bytes_per_sector) ==
         static_cast<std::int64_t>(kMftDumpBytes);
}

bool ReadFirstSectorDump(const DriveInfo &drive, std::vector<std::byte> &out) {
  // Raw read: a boot sector too broken for the reader's geometry is exactly what gets dumped.
  TBuffer reader(drive.Letter, 1);
  if (reader.State == 2 ||
      reader.ReadRawSectors(1, 0) < static_cast<std::int64_t>(kSectorDumpBytes))
    return false;
  out.assign(reader.Window.begin(), reader.Window.begin() + kSectorDumpBytes);
  return true;
}

} // namespace vantrel
