#pragma once
// Helpers of the FAT engine tests: the hand-made volumes of the test kit as drives, the cached
// images of tests/fixtures/make_fat_images.sh, and catalogue lookups.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/le_reader.h"
#include "engine/records.h"
#include "tests/kit/fat_image.h"
#include "tests/support/test_volumes.h"

namespace vantrel::fat_test {

// A short name of a letter and a number ("F12", "D3004"), for filling directories.
inline std::string NumberedName(char letter, std::uint64_t number) {
  std::string name(1, letter);
  name += std::to_string(number);
  return name;
}

// Registers the volume as a drive; yields its index.
inline int AddDrive(const CraftedFat &volume) {
  return testing::AddMemoryDrive(volume.image(), volume.FileSystemName());
}

// The folder of the cached fixture images (built on first use by the fixture script).
inline std::filesystem::path FixtureImages() {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path out = exe.parent_path() / "fat-fixtures";
  const std::string script = std::string(VANTREL_FIXTURE_DIR) + "/make_fat_images.sh";
  testing::RunCommand("flock '" + out.string() + ".lock' bash '" + script + "' '" + out.string() +
                      "'");
  return out;
}

// The catalogue records with this name and path.
inline std::vector<const FoundFile *> Found(const std::string &name, const std::string &path) {
  std::vector<const FoundFile *> hits;
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i)
    if (FoundFiles[i].Name == name && FoundFiles[i].Path == path)
      hits.push_back(&FoundFiles[i]);
  return hits;
}

} // namespace vantrel::fat_test
