/*
 * Carries out the subcommands of the command line and turns each result into an exit code. Apart
 * from imaging, which opens its source directly, they load the sources into the global Drives, and
 * those that need files scan them into FoundFiles and pick from it by index. The engine takes its
 * current drive, target folder and stop flag from globals, so these are set before the calls that
 * use them. Results go to stdout and errors to stderr; the host buffers log lines, so it is
 * flushed before anything is written to stderr directly.
 */
#include "cli/commands.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <algorithm>
#include <cctype>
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
#include "engine/conversions.h"
#include "engine/deep_scan.h"
#include "engine/disk_image.h"
#include "engine/drive_list.h"
#include "engine/restore_run.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/letter_table.h"
#include "platform/same_volume.h"
#include "platform/volume_probe.h"

namespace vantrel::cli {

namespace {

// Opens the sources as drives; false (after telling why) when none could be read.
bool OpenSources(CliHost &host, const std::vector<std::string> &sources) {
  std::vector<std::string> errors;
  BuildDrives(sources, sources.empty(), errors);
  // BuildDrives may have logged through the host; those lines must go out before the errors
  // written straight to std::cerr.
  host.FlushLog();
  for (const std::string &error : errors)
    std::cerr << error << '\n';
  // No drives and no errors still counts as success, so that callers can tell "nothing there" from
  // "could not be read".
  return !Drives.empty() || errors.empty();
}

// Scans every drive into the catalogue, as the scan command does, with a bar per drive; with
// deep, each drive's scan is followed by its deep scan. A locked drive is named in the log
// (ScanVolume) and left out.
void ScanAllDrives(CliHost &host, bool deep = false) {
  // Indexes chosen before this call no longer hold: the catalogue is emptied and filled afresh.
  ClearCatalogue();
  StopRequested = false;
  for (std::size_t i = 0; i < Drives.size() && !StopRequested; ++i) {
    // ScanVolume and DeepScanVolume take no argument; they work on the drive that ScanDrive names.
    ScanDrive = static_cast<std::int32_t>(i);
    const std::string label =
        std::string(1, static_cast<char>(std::toupper(Drives[i].Letter))).append(":");
    // A negative size is raised to 0 first, since the unsigned cast would turn -1 into 2^64 - 1
    // and the bar would never move.
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, Drives[i].TotalBytes));
    host.progress().Start(label, total);
    // A locked drive gets no second message here. A drive whose scan failed also gets no deep
    // pass.
    if (ScanVolume() <= 0 && !Drives[i].Locked) {
      out_text(LangText(msg::kDriveError), kError, false);
    } else if (deep && !StopRequested) {
      // A phase of its own: the bar's speed and time left are the pass's.
      host.progress().Start(std::string(label).append(" deep"), total);
      DeepScanVolume();
    }
  }
  host.progress().Clear();
}

// Whether a drive needs rights this process lacks; then says how to get them (the devices
// themselves are named by the scan's log, or here when nothing is scanned).
bool ReportLockedDrives(CliHost &host, bool name_devices) {
  bool any = false;
  for (const DriveInfo &drive : Drives) {
    if (!drive.Locked)
      continue;
    any = true;
    // A drive without a letter entry goes unnamed but still counts as locked in the result.
    if (const LetterEntry *entry = FindLetter(drive.Letter); entry && name_devices)
      out_text(LangText(msg::kNeedsRights) + entry->where.source, kError, false);
  }
  if (any)
    out_text(LangText(msg::kHowToGetRights), kError, false);
  host.FlushLog();
  return any;
}

std::vector<std::size_t> AllLiveFiles() { return SelectFiles(Selection{}); }

bool WriteBytes(const std::string &path, const std::vector<std::byte> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A new scan can give a file another index, so it is recognised by drive, path and name, and by
// the place of its directory entry, which tells apart two files of the same name in one folder.
bool SameFoundFile(const FoundFile &a, const FoundFile &b) {
  return a.DriveLetter == b.DriveLetter && a.Path == b.Path && a.Name == b.Name &&
         a.EntryCluster == b.EntryCluster && a.EntryOffset == b.EntryOffset;
}

// Why the restore's destination cannot be used at all, if it cannot: something that is not a
// folder (a file, a device) is there already.
std::optional<std::string> DestinationRefusal(const std::string &to) {
  // The error_code form does not throw. A path whose type cannot be determined is neither missing
  // nor a folder, so it is refused too.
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
  // A set, so that each drive is looked at once however many files were chosen from it.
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
  // Only these outcomes leave a file to hash. The hash is read back from the written file, so for
  // a partly restored one it covers what was written, not the lost original.
  if (outcome == RestoreOutcome::kRestored || outcome == RestoreOutcome::kPartlyRestored) {
    entry["restored_to"] = path;
    entry["sha256"] = FileSha256(path);
  }
  return entry;
}

} // namespace

// Returns 64 lower-case hex digits, or an empty string when the file cannot be opened or the
// digest cannot be set up. The file is read in pieces of 1 MiB, so its size does not matter for
// memory.
std::string FileSha256(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return {};
  std::vector<char> chunk(1 << 20);
  // The last read usually falls short and fails the stream, yet its bytes still count through
  // gcount: 2.5 MiB gives two full chunks and one of 512 KiB.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.gcount() > 0)
      EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::ostringstream hex;
  // The width applies to one output only, so it is set again for each byte. Without the padding,
  // 0x0a would print as "a"; without the cast, it would print as a character.
  for (unsigned int i = 0; i < length; ++i)
    hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
  return hex.str();
}

int RunDrives(const std::vector<std::string> &sources, Format format) {
  CliHost host(false);
  if (!OpenSources(host, sources))
    return kExitUnreadable;
  PrintDrives(std::cout, format);
  // Puts the list out before the notes on locked drives, which go to stderr. Those notes do not
  // change the exit code here, unlike in the commands that scan.
  std::cout.flush();
  ReportLockedDrives(host, true);
  return Drives.empty() ? kExitNothing : kExitDone;
}

int RunScan(const std::vector<std::string> &sources, Format format, bool deep) {
  CliHost host(false);
  StopOnInterrupt();
  if (!OpenSources(host, sources))
    return kExitUnreadable;
  std::size_t listed = 0;
  // A deep pass goes back to files found before it: its listing waits for the whole scan, as
  // does any listing on a terminal (where the progress bar is). The others are written (the
  // table: measured) as it goes on.
  if (deep || ::isatty(STDOUT_FILENO) == 1) {
    ScanAllDrives(host, deep);
    const auto files = AllLiveFiles();
    PrintFiles(std::cout, format, files);
    listed = files.size();
  } else {
    // The scan runs inside this call, which drives the listing and returns the number of files
    // listed.
    listed = PrintFilesWhileScanning(std::cout, format, [&host] { ScanAllDrives(host); });
  }
  std::cout.flush();
  // One locked drive decides the exit code even when files from the other drives were listed.
  if (ReportLockedDrives(host, false))
    return kExitUnreadable;
  return listed == 0 ? kExitNothing : kExitDone;
}

int RunRestore(const std::vector<std::string> &sources, const RestoreOptions &options) {
  CliHost host(false);
  StopOnInterrupt();
  if (!OpenSources(host, sources))
    return kExitUnreadable;
  // Checked before the scan, so that an unusable destination is reported without waiting for it.
  if (const auto refusal = DestinationRefusal(options.to)) {
    host.FlushLog();
    std::cerr << *refusal << '\n';
    return kExitUsage;
  }
  ScanAllDrives(host, options.deep);
  if (ReportLockedDrives(host, false))
    return kExitUnreadable;
  const auto chosen = SelectFiles(options.selection);
  // This check has to follow the scan and the selection, because only the drives of the chosen
  // files matter.
  if (!options.allow_same_volume) {
    if (const LetterEntry *volume = VolumeHoldingDestination(options.to, chosen)) {
      host.FlushLog();
      std::cerr << LangText(msg::kSameVolumeRefused) << volume->where.source << '\n'
                << LangText(msg::kAllowSameVolume) << '\n';
      return kExitUsage;
    }
  }
  std::error_code error;
  // The folder is made only after both refusals, so a refused restore leaves no new folder behind.
  std::filesystem::create_directories(options.to, error);
  SaveFolder = options.to;
  BytesDone = 0;
  BytesTotal = 0;
  for (std::size_t i : chosen)
    BytesTotal += FoundFiles[i].Size;
  StopRequested = false;
  host.progress().Start("restore",
                        static_cast<std::uint64_t>(std::max<std::int64_t>(0, BytesTotal)));
  nlohmann::ordered_json manifest = nlohmann::ordered_json::array();
  std::map<RestoreOutcome, std::size_t> tally;
  {
    // The callbacks below refer to tally and manifest, which are declared earlier and so outlive
    // the run. The block ends the run before either is read.
    RestoreRun run(options.keep_folders);
    for (std::size_t i : chosen) {
      if (StopRequested)
        break;
      const FoundFile &file = FoundFiles[i];
      ScanDrive = file.DriveIndex;
      std::string path = DestinationPath(file, options.keep_folders, false);
      // The callback keeps its own copies of the index and path and looks the record up again, so
      // it does not depend on this loop step still being current.
      run.Restore(file, [&, i, path = std::move(path)](RestoreOutcome outcome) {
        ++tally[outcome];
        std::cout << i << '\t' << OutcomeName(outcome) << '\t' << path << '\n';
        if (options.manifest)
          manifest.push_back(ManifestEntry(i, FoundFiles[i], outcome, path));
      });
    }
  }
  host.progress().Clear();
  std::cout << tally[RestoreOutcome::kRestored] << " of " << chosen.size() << " files restored to "
            << options.to << '\n';
  out_text(OutcomeSummary(tally), kInformation, false);
  if (options.manifest) {
    std::ofstream out(*options.manifest, std::ios::trunc);
    out << JsonText(manifest, 2) << '\n';
  }
  // Partly restored files do not count as restored: two restored and one partly restored out of
  // three give kExitPartly. An empty selection gives kExitNothing.
  const std::size_t restored = tally[RestoreOutcome::kRestored];
  if (!chosen.empty() && restored == chosen.size())
    return kExitDone;
  return restored > 0 || tally[RestoreOutcome::kPartlyRestored] > 0 ? kExitPartly : kExitNothing;
}

int RunWipe(const std::vector<std::string> &sources, const std::string &index_list,
            bool assume_yes) {
  // A malformed list ends the command before any source is opened.
  const auto indexes = ParseIndexList(index_list);
  if (!indexes) {
    std::cerr << "--index: expected a list such as 1,3,5-9\n";
    return kExitUsage;
  }
  CliHost host(assume_yes);
  if (!OpenSources(host, sources))
    return kExitUnreadable;
  ScanAllDrives(host);
  if (ReportLockedDrives(host, false))
    return kExitUnreadable;
  Selection selection;
  selection.indexes = indexes;
  const auto chosen = SelectFiles(selection);
  if (chosen.empty()) {
    out_text(LangText(msg::kNoFilesToWipe), kError, false);
    return kExitNothing;
  }
  // Every chosen file is checked before the first one is wiped, so a single file on a read-only
  // drive stops the command with nothing changed.
  for (std::size_t i : chosen) {
    if (const auto refusal = ReadOnlyRefusal(FoundFiles[i].DriveLetter)) {
      host.FlushLog();
      std::cerr << *refusal << '\n';
      return kExitUsage;
    }
  }
  // With --yes style assumption the host agrees at once; without it, a stdin that is not a
  // terminal counts as a no.
  if (!host.confirm(LangText(msg::kConfirmWipe)))
    return kExitNothing;
  // Copies, not references or indexes: the second scan empties FoundFiles, and the comparison
  // after it still needs the old records.
  std::vector<FoundFile> wiped;
  for (std::size_t i : chosen) {
    const FoundFile &file = FoundFiles[i];
    ScanDrive = file.DriveIndex;
    WipeFile(file);
    wiped.push_back(file);
  }
  ScanAllDrives(host);
  std::size_t still_found = 0;
  // Each wiped file is sought among the new scan's files and counted at most once, as the search
  // stops at its first match.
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
  ScanAllDrives(host);
  if (ReportLockedDrives(host, false))
    return kExitUnreadable;
  // The range is tested first, since the name can only be read from an existing entry. An entry
  // without a name is treated as not found.
  if (index >= FoundFiles.Count() || FoundFiles[index].Name.empty()) {
    host.FlushLog();
    std::cerr << "--index: no found file " << index << '\n';
    return kExitNothing;
  }
  std::vector<std::byte> record;
  // Files of a FAT volume end here, as that file system has no MFT.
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
  // Nothing is scanned in this command, so the locked devices have to be named here.
  if (ReportLockedDrives(host, true))
    return kExitUnreadable;
  std::vector<std::byte> sector;
  // Only the first drive is dumped. The test for an empty list comes first because front() needs
  // an element.
  if (Drives.empty() || !ReadFirstSectorDump(Drives.front(), sector))
    return kExitUnreadable;
  return WriteBytes(out, sector) ? kExitDone : kExitNothing;
}

} // namespace vantrel::cli

namespace vantrel::cli {

int RunImage(const std::string &source, const std::string &out, const std::string &map) {
  CliHost host(false);
  StopOnInterrupt();
  const VolumeLocation where{source, 0, 0, nullptr};
  ImagingOptions options;
  options.out = out;
  // Without a map path the map lies beside the image: "disk.img" gets "disk.img.map". A later run
  // has to use the same map to resume.
  options.map = map.empty() ? out + ".map" : map;
  options.source_name = source;
  // Both targets are checked before the source is opened and before anything is written.
  if (const auto refusal = ImageTargetRefusal(where, options.out, options.map)) {
    std::cerr << *refusal << '\n';
    return kExitUsage;
  }
  int error = 0;
  const auto volume = OpenVolumeSource(where, false, error);
  if (!volume) {
    // A container's reason (its library, its parent, its format's version) as a scan gives it.
    const ProbeResult probe = ProbeSource(source);
    if (probe.error)
      std::cerr << SourceErrorText(*probe.error) << '\n';
    else
      std::cerr << source << ": " << std::strerror(error) << '\n';
    return kExitUnreadable;
  }
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  // Starting from the current time holds the first progress line back for 250 ms, so a very short
  // copy shows none.
  auto last = std::chrono::steady_clock::now();
  options.progress = [&](const ImagingProgress &progress) {
    const auto now = std::chrono::steady_clock::now();
    if (!terminal || now - last < std::chrono::milliseconds(250))
      return;
    last = now;
    // The line is drawn over the previous one; the escape sequence clears to the end of the line,
    // so a shorter text leaves no remains of a longer one.
    std::cerr << '\r' << ImagingProgressText(progress) << "\x1b[K" << std::flush;
  };
  std::cout << LangText(msg::kImageStarted) << source << " -> " << out << '\n';
  const ImagingResult result = CopyVolumeImage(*volume, options);
  if (terminal)
    std::cerr << "\r\x1b[K";
  host.FlushLog();
  if (result.resumed)
    std::cout << LangText(msg::kImageResumed) << options.map << '\n';
  if (!result.error.empty()) {
    std::cerr << LangText(msg::kImageFailed) << result.error << '\n';
    return kExitUnreadable;
  }
  // A copy that was stopped gives kExitNothing even though part of the image may exist; the
  // message names the map from which it can go on.
  if (!result.complete) {
    std::cout << LangText(msg::kImageStopped) << options.map << '\n';
    return kExitNothing;
  }
  // The extents are in bytes and are turned into sectors, so one extent covering three sectors
  // adds 3. A complete image with any bad sector ends as kExitPartly.
  std::uint64_t bad_sectors = 0;
  for (const MapExtent &extent : result.bad)
    bad_sectors += extent.length / kImageSector;
  std::cout << LangText(msg::kImageWritten) << out << '\n'
            << LangText(msg::kImageSha256) << result.sha256 << '\n'
            << LangText(msg::kImageBadSectors) << bad_sectors << '\n';
  return bad_sectors == 0 ? kExitDone : kExitPartly;
}

} // namespace vantrel::cli
