// vantrel-cli and the sources beyond raw images: the image command copies a container into a
// raw image equal to the volume it holds, prints the image's SHA-256, leaves a map that says
// all is copied and refuses an image on its own source; scans take split images; a wipe on a
// container is refused with one line and leaves it as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/disk_image.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "tests/support/test_volumes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

testing::CommandResult Cli(const std::string &arguments) {
  return testing::RunCapturing(std::string(VANTREL_CLI_PATH) + " " + arguments + " 2>&1");
}

std::string Q(const fs::path &path) { return testing::Quoted(path.string()); }

class ImageCommand : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(testing::RunCommand(std::string(VANTREL_SOURCE_DIR) +
                                  "/scripts/unpack-demo-volumes.sh " + Q(demo_)),
              0);
    raw_ = demo_ / "demo-ntfs.img";
  }

  std::string Sha256(const fs::path &file) const {
    return testing::CaptureOutput("sha256sum " + Q(file)).substr(0, 64);
  }

  const fs::path demo_ = fs::path(VANTREL_BINARY_DIR) / "demo";
  fs::path raw_;
  testing::TempDir work_;
};

TEST_F(ImageCommand, CopiesAContainerIntoTheRawVolumeWithItsSha256AndMap) {
  ASSERT_EQ(testing::RunCommand("qemu-img convert -O qcow2 " + Q(raw_) + " " +
                                Q(work_.path() / "demo.qcow2")),
            0);
  const fs::path out = work_.path() / "copy.img";
  const auto result = Cli("image " + Q(work_.path() / "demo.qcow2") + " --out " + Q(out) +
                          " --map " + Q(work_.path() / "copy.map"));
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(testing::ReadFileBytes(out) == testing::ReadFileBytes(raw_));
  EXPECT_NE(result.out.find(LangText(msg::kImageSha256) + Sha256(raw_) + "\n"), std::string::npos)
      << result.out;
  std::ifstream map_file(work_.path() / "copy.map");
  std::ostringstream text;
  text << map_file.rdbuf();
  const auto map = ImageMap::Parse(text.str());
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->BytesIn(MapState::kCopied), fs::file_size(raw_));
}

// A container that cannot be opened is refused with the reason a scan of it gives.
TEST_F(ImageCommand, SaysWhyAContainerCannotBeOpened) {
  const fs::path zstd = work_.path() / "zstd.qcow2";
  ASSERT_EQ(testing::RunCommand("qemu-img convert -c -O qcow2 -o compression_type=zstd " + Q(raw_) +
                                " " + Q(zstd)),
            0);
  const fs::path parent = work_.path() / "parent.qcow2";
  const fs::path child = work_.path() / "child.qcow2";
  ASSERT_EQ(testing::RunCommand("qemu-img convert -O qcow2 " + Q(raw_) + " " + Q(parent) +
                                " && qemu-img create -q -f qcow2 -F qcow2 -b parent.qcow2 " +
                                Q(child)),
            0);
  fs::remove(parent);
  const std::pair<fs::path, std::string> cases[] = {
      {zstd, " (QCOW: " + LangText(msg::kLaterFormatVersion) + ")"},
      {child, ": " + LangText(msg::kParentImageMissing) + "parent.qcow2)"},
  };
  for (const auto &[source, why] : cases) {
    const auto result = Cli("image " + Q(source) + " --out " + Q(work_.path() / "copy.img"));
    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_EQ(result.out.rfind(LangText(msg::kSourceUnopenable) + source.string() + " (", 0), 0u)
        << result.out;
    EXPECT_NE(result.out.find(why + "\n"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(work_.path() / "copy.img"));
  }
}

TEST_F(ImageCommand, RefusesAnImageOnItsOwnSource) {
  const fs::path source = work_.path() / "source.img";
  fs::copy_file(raw_, source);
  const auto result = Cli("image " + Q(source) + " --out " + Q(source));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, LangText(msg::kImageOnSource) + source.string() + "\n");
  EXPECT_TRUE(testing::ReadFileBytes(source) == testing::ReadFileBytes(raw_));
}

TEST_F(ImageCommand, ScansASplitImageAsTheWholeAndRefusesToWipeIt) {
  ASSERT_EQ(testing::RunCommand("split -b 3M -d -a 3 --numeric-suffixes=1 " + Q(raw_) + " " +
                                Q(work_.path() / "demo.")),
            0);
  const auto whole = Cli("scan --format csv " + Q(raw_));
  const auto split = Cli("scan --format csv " + Q(work_.path() / "demo.004"));
  ASSERT_EQ(split.status, 0) << split.out;
  // The same rows, but for the source column that names the first piece.
  auto without_source = [](const std::string &csv, const std::string &source) {
    std::string rows = csv;
    for (std::size_t at; (at = rows.find(source)) != std::string::npos;)
      rows.erase(at, source.size());
    return rows;
  };
  EXPECT_EQ(without_source(split.out, (work_.path() / "demo.001").string()),
            without_source(whole.out, raw_.string()));

  const auto before = testing::ReadFileBytes(work_.path() / "demo.001");
  const auto wipe = Cli("wipe --yes --index 0 " + Q(work_.path() / "demo.001"));
  EXPECT_EQ(wipe.status, 2);
  EXPECT_EQ(wipe.out, LangText(msg::kReadOnlySource) + (work_.path() / "demo.001").string() + "\n");
  EXPECT_TRUE(testing::ReadFileBytes(work_.path() / "demo.001") == before);
}

} // namespace
} // namespace vantrel
