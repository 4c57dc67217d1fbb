/*
 * Fills the shared catalogue with made-up files that come out the same in each run, because the
 * generator's seed is fixed and the other fields follow from the file's index.
 */
#include "bench/view_catalogue.h"

#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "engine/file_types.h"
#include "engine/records.h"

namespace vantrel {

namespace {

constexpr std::size_t kFiles = 1000000;
constexpr int kFolders = 1000; // ids 100 to 1099, a thousand files each
const char *const kExtensions[] = {".txt", ".jpg", ".doc", ".pdf", ".zip", ".mp3", ".xyz", ""};

} // namespace

void FillViewCatalogue() {
  // Only the count is compared, so changed records in a catalogue of this size are not noticed.
  if (FoundFiles.Count() == kFiles)
    return;
  FoundFiles.Clear();
  std::mt19937 random(7);
  for (std::size_t i = 0; i < kFiles; ++i) {
    FoundFile &file = FoundFiles.Append();
    // File 1050 gets folder 50, id 150 and drive c. As 1000 is a multiple of both 2 and 8, a
    // folder's files share one drive and one extension.
    const int folder = static_cast<int>(i % kFolders);
    file.SetName((i % 97 == 0 ? "~tmp" : "document ") + std::to_string(i) +
                 kExtensions[i % std::size(kExtensions)]);
    file.SetPath("C:\\Folder " + std::to_string(folder) + "\\");
    file.DriveLetter = i % 2 == 0 ? 'c' : 'd';
    file.ParentId = 100 + folder;
    file.Size = static_cast<std::int64_t>(random() % 5000000);
    file.Status = static_cast<std::int8_t>(random() % 101);
    file.Modified = 40000 + static_cast<double>(random() % 5000);
    file.Created = file.Modified - 10;
    file.EntryNo = static_cast<std::int32_t>(i);
  }
  AssignTypeGroups();
}

} // namespace vantrel
