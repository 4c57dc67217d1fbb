#pragma once
// A run of restores in which the files read from the disk are created and written on threads
// of their own while the next files are read: creating many small files, which costs the
// system far more than reading them, no longer holds the reading up. What became of each file
// and its log lines come out in the order the files were given, as from RestoreFile one file
// after the other.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/records.h"

namespace vantrel {

class RestoreRun {
public:
  using Done = std::function<void(RestoreOutcome)>;

  // Starts the run (BeginRestoreRun) with files restored below SaveFolder, in their folders
  // when keep.
  explicit RestoreRun(bool keep);
  // Finishes the run and lets go of it (EndRestoreRun).
  ~RestoreRun();
  RestoreRun(const RestoreRun &) = delete;
  RestoreRun &operator=(const RestoreRun &) = delete;

  // Restores one file. done is called on this thread once the file is written and the files
  // given before it were told: inside a later Restore or in Finish. The log lines of the file
  // are held back until then.
  void Restore(const FoundFile &file, Done done);
  // Waits for every file given and tells what is left.
  void Finish();

  struct Writers;

private:
  bool keep_;
  std::unique_ptr<Writers> writers_;
};

// For the engines' RestoreInto: whether the active run takes a file of size bytes into memory
// (false outside a run and for large files, which are written where they are read).
bool RestoreRunTakes(std::int64_t size);
// Hands a file's data read into memory to the active run's writers.
void HandToRestoreRun(const std::string &path, std::vector<std::byte> data, bool complete,
                      int stop_kind);
// Waits until none of the active run's writers is writing path (nothing outside a run).
void WaitForRestoreRunWrites(const std::string &path);

} // namespace vantrel
