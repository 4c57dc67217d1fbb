#pragma once
// File-system dispatch: scan, restore and wipe routed to the engine of a volume's file
// system, and the destination paths of restored files.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data_sink.h"
#include "engine/records.h"

namespace vantrel {

// Destination folder of restores (the window's destination field, the command line's --to).
extern std::string SaveFolder;

// Scans the drive at ScanDrive with the engine of its file system; 0 when unsupported, and 0
// with a log line naming the device when the drive is locked (needs administrator rights).
std::int32_t ScanVolume();

// The index in Drives of the drive that holds the volume a file was found on (the same
// volume identity and file system), whatever place a Refresh or an added image gave it; -1
// when no listed drive holds it any more.
std::int32_t DriveOfFile(const FoundFile &file);

// The file bound to the drive that holds its volume now: a copy whose DriveIndex and
// DriveLetter name that drive; none when its volume is no longer listed.
std::optional<FoundFile> BoundToItsDrive(const FoundFile &file);

// Restores one found file below SaveFolder (recreating its folders when keep) with the engine
// of its file system, from the drive that holds its volume now (ScanDrive is set to it), and
// yields what became of it. A file whose volume is no longer listed is not restored.
RestoreOutcome RestoreFile(const FoundFile &file, bool keep);

// Wipes one found file with the engine of its file system on the drive that holds its volume
// now; a file whose volume is no longer listed is left alone with an error line. Always 1.
std::int32_t WipeFile(const FoundFile &file);

// The data of one found file as a restore would write it, read into out (its first limit
// bytes at most) from the drive that holds its volume now, with the same checks as a restore;
// nothing is written and no line of its own is logged. The progress counters are as they were
// afterwards, and a stop left set by an earlier command does not cut the read short. The outcome
// tells whether the bytes were read whole.
RestoreOutcome ReadFileData(const FoundFile &file, std::size_t limit, std::vector<std::byte> &out);

// Starts a restore run: two different records that map to the same destination within one
// run get distinct names ("name (2).ext"); the same record restored again reuses its name.
// Within a run the destination folders made are remembered and the volume of the last file
// stays open for the next; EndRestoreRun lets go of both.
void BeginRestoreRun();
void EndRestoreRun();

// The destination path of a file (and, when create_folders, its folders created): SaveFolder,
// then with keep the file's folders below the drive, then its name. Every component read from
// the disk is made safe, so the path always lies below SaveFolder. A name already held by
// something that is not a regular file (or, for a folder, not a folder) is numbered as well,
// so that nothing is written through a link, into a pipe or in place of a folder.
std::string DestinationPath(const FoundFile &file, bool keep, bool create_folders);

// A folder or file name from the disk made safe to create below a folder: "." and "..",
// separators, NUL and control characters replaced by "_", an empty name becomes "_", and
// names longer than the platform allows are shortened (keeping their extension).
std::string SafeComponent(std::string_view name);

// The log line that sums up a run's outcomes: files restored, partly restored, not restored
// (refused ones included).
std::string OutcomeSummary(const std::map<RestoreOutcome, std::size_t> &tally);

// The engines' last word on one restored file, written to the log: " Undeleted successfully: "
// when complete, else " Process interrupted: " (with stop_kind) when stopped, else an error
// that only part of the data could be restored.
RestoreOutcome ReportRestored(const std::string &path, bool complete, int stop_kind);
// The same with the state of the stop taken when the file's data was read.
RestoreOutcome ReportRestored(const std::string &path, bool complete, bool stopped, int stop_kind);
// A file that was not restored: " Error: " with the message and what (the destination path).
RestoreOutcome ReportNotRestored(int message, const std::string &what,
                                 RestoreOutcome outcome = RestoreOutcome::kNotRestored);
// A write to the destination failed with the system's error: the reason logged, the
// incomplete file removed.
RestoreOutcome ReportWriteFailure(int error, const std::string &path);
// The same for a file already removed: the reason logged only.
RestoreOutcome LogWriteFailure(int error, const std::string &path);

// Who restored files belong to. Run as root (an administrator's restart of the window, sudo),
// the owner of the destination folder, so that the user who chose it can use the files; none
// for a destination of root's own or a process without root's rights, whose files keep the
// owner the system gives them.
struct FileOwner {
  uid_t user = 0;
  gid_t group = 0;
};
std::optional<FileOwner> RestoredFileOwner();

// Creates (or replaces) a restored file for writing without following a link at path, and
// hands it to owner. Yields the descriptor, or -1 with the system's reason in error. Safe on
// any thread.
int CreateDestinationFile(const std::string &path, const std::optional<FileOwner> &owner,
                          std::string &error);
// The same with the owner of RestoredFileOwner.
int CreateDestinationFile(const std::string &path, std::string &error);

// What an engine's copy of a file's data came to: every byte written from sound, free clusters
// (complete), and the system's error when the destination refused a write (0 for none).
struct DataCopy {
  bool complete = false;
  int write_error = 0;
};

// Creates the destination file at path, lets copy write the file's data (size bytes at most)
// into it and reports the outcome (a refused write removes the file); a file stopped short is
// reported with stop_kind. Within a RestoreRun a small file is read into memory and handed to
// the run's writers, which report it in turn.
RestoreOutcome RestoreInto(const std::string &path, std::int64_t size, int stop_kind,
                           const std::function<DataCopy(DataSink &sink)> &copy);

// The progress bar at BytesDone of BytesTotal (nothing when no total is set).
void ShowRestoreProgress();

// The status of a file k of whose n clusters are still free: k × 100 ÷ n rounded to the
// nearest integer, ties to the even neighbour.
std::int8_t RoundedShare(std::uint64_t k, std::uint64_t n);

} // namespace vantrel
