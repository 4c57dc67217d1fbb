/*
 * Picks the scan by the current drive's file system name and logs how far the shared FoundFiles
 * grew, unless stopped.
 */
#include "engine/deep_scan.h"

#include <cctype>
#include <string>

#include "engine/deep_fat.h"
#include "engine/deep_ntfs.h"
#include "engine/host.h"
#include "engine/records.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

std::int32_t DeepScanVolume() {
  const DriveInfo &drive = CurrentDrive();
  // toupper is undefined for negative char values, hence the unsigned char.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive.Letter)));
  const std::string root = std::string(1, letter).append(":\\");
  // Entries already there must not count: 120 now and 150 afterwards log 30.
  const std::size_t before = FoundFiles.Count();
  std::int32_t result = 0;
  out_text(LangText(msg::kDeepScanBegin) + root + " ...", kInformation, false);
  if (drive.FileSystem == "FAT" || drive.FileSystem == "FAT32")
    result = DeepScanFatVolume();
  else if (drive.FileSystem == "exFAT")
    result = DeepScanExfatVolume();
  else if (drive.FileSystem == "NTFS")
    result = DeepScanNtfsVolume();
  // An unmatched file system name leaves 0 and also ends here, without a closing line.
  if (result <= 0)
    return result;
  out_text(StopRequested
               ? LangText(msg::kInterrupted)
               : LangText(msg::kDeepScanEnd) + std::to_string(FoundFiles.Count() - before),
           kInformation, false);
  return result;
}

} // namespace vantrel
