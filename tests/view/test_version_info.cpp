// The version record: its names in any letter case, and the error for a name it does not hold.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "view/version_info.h"

namespace vantrel {
namespace {

TEST(VersionInfo, NamesInAnyCase) {
  const std::pair<const char *, const char *> cases[] = {
      {"ProductName", "Vantrel"},
      {"productname", "Vantrel"},
      {"FILEVERSION", "2.9.6.0"},
      {"CompanyName", "Corvanta"},
  };
  for (const auto &[name, value] : cases)
    EXPECT_EQ(VersionValue(name), value) << name;
}

TEST(VersionInfo, UnknownNameThrows) {
  for (const char *name : {"", "Product", "ProductNames", "LegalCopyright"}) {
    try {
      VersionValue(name);
      ADD_FAILURE() << name << " was found";
    } catch (const std::out_of_range &error) {
      EXPECT_EQ(std::string(error.what()), "Key not found") << name;
    }
  }
}

} // namespace
} // namespace vantrel
