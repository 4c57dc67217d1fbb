// Choosing among the file systems libblkid finds on the same bytes: which one a recovery takes
// and which are reported as found there too.
#include "platform/volume_probe.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

struct ChoiceCase {
  const char *label;
  std::vector<ProbeCandidate> candidates;
  std::string name;
  std::string other_type;
};

TEST(ChooseAmongCandidates, TakesNtfsThenFatOrExfatAndReportsTheRest) {
  const ChoiceCase cases[] = {
      {"ext2 left under NTFS", {{"ext2", "1.0"}, {"ntfs", ""}}, "NTFS", "ext2"},
      {"ext2 left in FAT32's reserved sectors",
       {{"vfat", "FAT32"}, {"ext2", "1.0"}},
       "FAT32",
       "ext2"},
      {"one sector passing both boot-sector probes",
       {{"vfat", "FAT16"}, {"ntfs", ""}},
       "NTFS",
       "vfat"},
      {"every other type is named",
       {{"swap", "1"}, {"vfat", "FAT12"}, {"ext4", "1.0"}},
       "FAT12",
       "swap, ext4"},
      {"nothing to recover", {{"ext2", "1.0"}, {"swap", "1"}}, "", ""},
      {"exFAT is taken", {{"exfat", "1.0"}, {"ext2", "1.0"}}, "exFAT", "ext2"},
      {"no candidates", {}, "", ""},
  };
  for (const ChoiceCase &c : cases) {
    SCOPED_TRACE(c.label);
    const FoundFileSystem found = ChooseAmongCandidates(c.candidates);
    EXPECT_EQ(found.name, c.name);
    EXPECT_EQ(found.other_type, c.other_type);
  }
}

} // namespace
} // namespace vantrel
