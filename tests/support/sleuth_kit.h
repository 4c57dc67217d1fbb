#pragma once
// The Sleuth Kit as the oracle of the engine tests: the deleted entries fls lists.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::testing {

// One deleted entry of `fls -r -d -l -p`.
struct FlsEntry {
  std::string type;    // name type / metadata type: "r/r" or "-/r" a file, "d/d" a folder
  std::string address; // what icat takes: "581", or "64-128-1" on NTFS
  std::string path;    // folders and name, '/' between them, as fls prints it
  std::int64_t size = 0;
  bool reallocated = false; // fls marks the entry's record or slot as taken again

  bool IsFile() const { return type.size() == 3 && type[2] == 'r'; }
  // The first number of the address: the MFT record on NTFS.
  std::int64_t Number() const { return std::stoll(address); }
  // The path as the scan shows it: "C:\DOCS\SUB\" and the name.
  std::string ScanFolder() const;
  std::string Name() const;
};

// Every deleted entry fls lists on image (a whole volume).
std::vector<FlsEntry> DeletedByFls(const std::filesystem::path &image);

} // namespace vantrel::testing
