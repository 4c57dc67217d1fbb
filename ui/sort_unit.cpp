#include "ui/sort_unit.h"

#include <utility>

namespace vantrel {

namespace {

unsigned char UpperAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - ('a' - 'A')) : byte;
}

// Three-way comparison of two values: negative when a < b.
template <typename T> int Compare(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Where a record stands against another in the key's order: negative when it comes before.
int OrderOf(const FoundFile &a, const FoundFile &b, int key) {
  switch (key) {
  case kSortNone:
    return Compare(a.EntryNo, b.EntryNo);
  case kSortName:
    return CompareUpperCase(a.Name, b.Name);
  case kSortPath:
    return CompareUpperCase(a.Path, b.Path);
  case kSortStatus:
    return Compare(b.Status, a.Status);
  case kSortSize:
    return Compare(b.Size, a.Size);
  case kSortCreated:
    return Compare(b.Created, a.Created);
  default:
    return Compare(b.Modified, a.Modified);
  }
}

// One partition step over low..high around the middle record; yields the bounds of the two
// parts left to sort (low..j and i..high).
std::pair<std::int64_t, std::int64_t> Partition(FoundFileCatalogue &files, std::int64_t low,
                                                std::int64_t high, int key) {
  const FoundFile pivot = files[static_cast<std::size_t>(low + (high - low) / 2)];
  std::int64_t i = low;
  std::int64_t j = high;
  do {
    while (OrderOf(files[static_cast<std::size_t>(i)], pivot, key) < 0)
      ++i;
    while (OrderOf(files[static_cast<std::size_t>(j)], pivot, key) > 0)
      --j;
    if (i <= j) {
      if (i != j)
        std::swap(files[static_cast<std::size_t>(i)], files[static_cast<std::size_t>(j)]);
      ++i;
      --j;
    }
  } while (i <= j);
  return {i, j};
}

// The quicksort. The two parts of a partition are disjoint, so the order in which they are
// sorted does not change the result: the smaller part recurses and the larger one loops, which
// keeps the depth logarithmic on any data.
void QuickSort(FoundFileCatalogue &files, std::int64_t low, std::int64_t high, int key) {
  while (low < high) {
    const auto [i, j] = Partition(files, low, high, key);
    if (j - low < high - i) {
      if (low < j)
        QuickSort(files, low, j, key);
      low = i;
    } else {
      if (i < high)
        QuickSort(files, i, high, key);
      high = j;
    }
  }
}

} // namespace

int CompareUpperCase(const std::string &a, const std::string &b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t k = 0; k < common; ++k) {
    const unsigned char x = UpperAscii(a[k]);
    const unsigned char y = UpperAscii(b[k]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return Compare(a.size(), b.size());
}

void SortCatalogue(FoundFileCatalogue &catalogue, std::int64_t high, int key) {
  if (key < 0 || key >= kSortKeyCount || high < 1)
    return;
  const auto last = static_cast<std::int64_t>(catalogue.Count()) - 1;
  QuickSort(catalogue, 0, high < last ? high : last, key);
}

} // namespace vantrel
