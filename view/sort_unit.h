#pragma once
// Sorting the catalogue in place by one of the sort keys of the result list.
#include <cstdint>

#include "engine/records.h"

namespace vantrel {

// The sort keys, numbered as the entries of the "Sort By" list; each has a fixed direction.
enum SortKey : int {
  kSortNone = 0,     // EntryNo, ascending
  kSortName = 1,     // Name, ascending, ASCII letters compared in upper case
  kSortPath = 2,     // Path, as Name
  kSortStatus = 3,   // Status, descending
  kSortSize = 4,     // Size, descending
  kSortCreated = 5,  // Created, newest first
  kSortModified = 6, // Modified, newest first
  kSortKeyCount = 7
};

// Sorts records 0 to high of the catalogue by key, moving whole records (marks travel with
// them). Records with equal keys end where the quicksort's partitioning puts them, so a sort
// repeated on the same data gives the same order. A key outside 0 to 6, or high < 1, sorts
// nothing.
void SortCatalogue(FoundFileCatalogue &catalogue, std::int64_t high, int key);

// Compares two texts as the Name and Path keys do: ASCII letters in upper case, then byte by
// byte, a shorter prefix first. Negative, zero or positive.
int CompareUpperCase(const std::string &a, const std::string &b);

} // namespace vantrel
