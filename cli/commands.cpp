#include "cli/commands.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "cli/cli_host.h"
#include "engine/admin_dump.h"
#include "engine/deep_scan.h"
#include "engine/drive_list.h"
#include "engine/file_types.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/letter_table.h"
#include "platform/same_volume.h"

namespace vantrel::cli {

namespace {

// Opens the sources as drives; false (after telling why) when none could be read.
bool OpenSources(CliHost &host, const std::vector<std::string> &sources) {
  std::vector<std::string> errors;
  BuildDrives(sources, sources.empty(), errors);
  host.FlushLog();
  for (const std::string &error : errors)
    std::cerr << error << '\n';
  return !Drives.empty() || errors.empty();
}

// Scans every drive into the catalogue, as the scan command does; with deep, each drive's scan
// is followed by its deep scan.
void ScanAllDrives(bool deep = false) {
  ClearCatalogue();
  StopRequested = false;
  for (std::size_t i = 0; i < Drives.size() && !StopRequested; ++i) {
    ScanDrive = static_cast<std::int32_t>(i);
    if (ScanVolume() <= 0)
      out_text(LangText(msg::kDriveError), kError, false);
    else if (deep && !StopRequested)
      DeepScanVolume();
  }
  AssignTypeGroups();
}

std::vector<std::size_t> AllLiveFiles() { return SelectFiles(Selection{}); }

bool WriteBytes(const std::string &path, const std::vector<std::byte> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool SameFoundFile(const FoundFile &a, const FoundFile &b) {
  return a.DriveLetter == b.DriveLetter && a.Path == b.Path && a.Name == b.Name &&
         a.EntryCluster == b.EntryCluster && a.EntryOffset == b.EntryOffset;
}

// Why the restore's destination cannot be used at all, if it cannot: something that is not a
// folder (a file, a device) is there already.
std::optional<std::string> DestinationRefusal(const std::string &to) {
  std::error_code error;
  const auto type = std::filesystem::status(to, error).type();
  if (type == std::filesystem::file_type::not_found ||
      type == std::filesystem::file_type::directory)
    return std::nullopt;
  return LangText(msg::kDestinationNotFolder) + to;
}

// The volume of a chosen file's drive that holds the folder: restoring there could overwrite
// the files still to be recovered.
const LetterEntry *VolumeHoldingDestination(const std::string &folder,
                                            const std::vector<std::size_t> &chosen) {
  std::set<char> letters;
  for (std::size_t i : chosen)
    letters.insert(FoundFiles[i].DriveLetter);
  return VolumeHoldingFolder(folder, letters);
}

// The manifest's entry of one file: the record, what became of it, and where a written file
// went with its SHA-256.
nlohmann::ordered_json ManifestEntry(std::size_t index, const FoundFile &file,
                                     RestoreOutcome outcome, const std::string &path) {
  nlohmann::ordered_json entry = {{"record", FileJson(index, file)},
                                  {"outcome", OutcomeName(outcome)}};
  if (outcome == RestoreOutcome::kRestored || outcome == RestoreOutcome::kPartlyRestored) {
    entry["restored_to"] = path;
    entry["sha256"] = FileSha256(path);
  }
  return entry;
}

} // namespace

std::string FileSha256(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return {};
  std::vector<char> chunk(1 << 20);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.gcount() > 0)
      EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::ostringstream hex;
  for (unsigned int i = 0; i < length; ++i)
    hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
  return hex.str();
}

int RunDrives(const std::vector<std::string> &sources, Format format) {
  CliHost host(false);
  if (!OpenSources(host, sources))
    return kExitUnreadable;
  PrintDrives(std::cout, format);
  return Drives.empty() ? kExitNothing : kExitDone;
}

int RunScan(const std::vector<std::string> &sources, Format format, bool deep) {
  CliHost host(false);
  StopOnInterrupt();
  if (!OpenSources(host, sources))
    return kExitUnreadable;
  ScanAllDrives(deep);
  const auto files = AllLiveFiles();
  PrintFiles(std::cout, format, files);
  return files.empty() ? kExitNothing : kExitDone;
}

int RunRestore(const std::vector<std::string> &sources, const RestoreOptions &options) {
  CliHost host(false);
  StopOnInterrupt();
  if (!OpenSources(host, sources))
    return kExitUnreadable;
  if (const auto refusal = DestinationRefusal(options.to)) {
    host.FlushLog();
    std::cerr << *refusal << '\n';
    return kExitUsage;
  }
  ScanAllDrives(options.deep);
  const auto chosen = SelectFiles(options.selection);
  if (!options.allow_same_volume) {
    if (const LetterEntry *volume = VolumeHoldingDestination(options.to, chosen)) {
      host.FlushLog();
      std::cerr << LangText(msg::kSameVolumeRefused) << volume->where.source << '\n'
                << LangText(msg::kAllowSameVolume) << '\n';
      return kExitUsage;
    }
  }
  std::error_code error;
  std::filesystem::create_directories(options.to, error);
  SaveFolder = options.to;
  BeginRestoreRun();
  BytesDone = 0;
  BytesTotal = 0;
  for (std::size_t i : chosen)
    BytesTotal += FoundFiles[i].Size;
  StopRequested = false;
  nlohmann::ordered_json manifest = nlohmann::ordered_json::array();
  std::map<RestoreOutcome, std::size_t> tally;
  for (std::size_t i : chosen) {
    if (StopRequested)
      break;
    const FoundFile &file = FoundFiles[i];
    ScanDrive = file.DriveIndex;
    const std::string path = DestinationPath(file, options.keep_folders, false);
    const RestoreOutcome outcome = RestoreFile(file, options.keep_folders);
    ++tally[outcome];
    std::cout << i << '\t' << OutcomeName(outcome) << '\t' << path << '\n';
    if (options.manifest)
      manifest.push_back(ManifestEntry(i, file, outcome, path));
  }
  EndRestoreRun();
  std::cout << tally[RestoreOutcome::kRestored] << " of " << chosen.size() << " files restored to "
            << options.to << '\n';
  out_text(OutcomeSummary(tally), kInformation, false);
  if (options.manifest) {
    std::ofstream out(*options.manifest, std::ios::trunc);
    out << manifest.dump(2) << '\n';
  }
  const std::size_t restored = tally[RestoreOutcome::kRestored];
  if (!chosen.empty() && restored == chosen.size())
    return kExitDone;
  return restored > 0 || tally[RestoreOutcome::kPartlyRestored] > 0 ? kExitPartly : kExitNothing;
}

int RunWipe(const std::vector<std::string> &sources, const std::string &index_list,
            bool assume_yes) {
  const auto indexes = ParseIndexList(index_list);
  if (!indexes) {
    std::cerr << "--index: expected a list such as 1,3,5-9\n";
    return kExitUsage;
  }
  CliHost host(assume_yes);
  if (!OpenSources(host, sources))
    return kExitUnreadable;
  ScanAllDrives();
  Selection selection;
  selection.indexes = indexes;
  const auto chosen = SelectFiles(selection);
  if (chosen.empty()) {
    out_text(LangText(msg::kNoFilesToWipe), kError, false);
    return kExitNothing;
  }
  if (!host.confirm(LangText(msg::kConfirmWipe)))
    return kExitNothing;
  std::vector<FoundFile> wiped;
  for (std::size_t i : chosen) {
    const FoundFile &file = FoundFiles[i];
    ScanDrive = file.DriveIndex;
    WipeFile(file);
    wiped.push_back(file);
  }
  ScanAllDrives();
  std::size_t still_found = 0;
  for (const FoundFile &file : wiped)
    for (std::size_t i : AllLiveFiles())
      if (SameFoundFile(file, FoundFiles[i])) {
        ++still_found;
        std::cout << "still found\t" << i << '\t' << file.Path << file.Name << '\n';
        break;
      }
  std::cout << wiped.size() << " files wiped; " << still_found << " still found by a new scan\n";
  return still_found == 0 ? kExitDone : kExitNothing;
}

int RunDumpMft(const std::string &source, std::size_t index, const std::string &out) {
  CliHost host(false);
  if (!OpenSources(host, {source}))
    return kExitUnreadable;
  ScanAllDrives();
  if (index >= FoundFiles.Count() || FoundFiles[index].Name.empty()) {
    host.FlushLog();
    std::cerr << "--index: no found file " << index << '\n';
    return kExitNothing;
  }
  std::vector<std::byte> record;
  if (!ReadMftRecordDump(FoundFiles[index], record)) {
    host.FlushLog();
    std::cerr << "file " << index << " has no MFT record to dump\n";
    return kExitNothing;
  }
  return WriteBytes(out, record) ? kExitDone : kExitNothing;
}

int RunDumpSector(const std::string &source, const std::string &out) {
  CliHost host(false);
  if (!OpenSources(host, {source}))
    return kExitUnreadable;
  std::vector<std::byte> sector;
  if (Drives.empty() || !ReadFirstSectorDump(Drives.front(), sector))
    return kExitUnreadable;
  return WriteBytes(out, sector) ? kExitDone : kExitNothing;
}

} // namespace vantrel::cli
