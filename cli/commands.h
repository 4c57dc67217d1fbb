#pragma once
// The command line's commands. Each yields the process exit code.
#include <optional>
#include <string>
#include <vector>

#include "cli/report.h"
#include "cli/selection.h"

namespace vantrel::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitNothing = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreadable = 3;
inline constexpr int kExitPartly = 4; // a restore that brought back some files but not all

struct RestoreOptions {
  std::string to;
  bool keep_folders = false;
  bool allow_same_volume = false; // else a destination on a source volume is refused
  bool deep = false;              // the scan before the restore is a deep scan
  Selection selection;
  std::optional<std::string> manifest;
};

int RunDrives(const std::vector<std::string> &sources, Format format);
// With deep, each drive's scan is followed by its deep scan (lost files, origin "lost").
int RunScan(const std::vector<std::string> &sources, Format format, bool deep = false);
int RunRestore(const std::vector<std::string> &sources, const RestoreOptions &options);
int RunWipe(const std::vector<std::string> &sources, const std::string &index_list,
            bool assume_yes);
int RunDumpMft(const std::string &source, std::size_t index, const std::string &out);
int RunDumpSector(const std::string &source, const std::string &out);
// Copies a device or image into a raw image file, with its map (map empty: out + ".map").
// 0: every sector copied; 4: copied with unreadable sectors zero-filled; 1: stopped before the
// end (the map resumes it); 2: refused; 3: the source or the image could not be used.
int RunImage(const std::string &source, const std::string &out, const std::string &map);

// SHA-256 of a file as lower-case hex; empty when it cannot be read.
std::string FileSha256(const std::string &path);

} // namespace vantrel::cli
