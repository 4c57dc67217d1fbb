#include "view/sort_unit.h"

#include <algorithm>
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
// The key is a template argument so that each sort compiles its own comparison.
template <int Key> int OrderOf(const FoundFile &a, const FoundFile &b) {
  if constexpr (Key == kSortNone)
    return Compare(a.EntryNo, b.EntryNo);
  else if constexpr (Key == kSortName)
    return CompareUpperCase(a.Name, b.Name);
  else if constexpr (Key == kSortPath)
    return CompareUpperCase(a.Path, b.Path);
  else if constexpr (Key == kSortStatus)
    return Compare(b.Status, a.Status);
  else if constexpr (Key == kSortSize)
    return Compare(b.Size, a.Size);
  else if constexpr (Key == kSortCreated)
    return Compare(b.Created, a.Created);
  else
    return Compare(b.Modified, a.Modified);
}

// One partition step over low..high around the middle record; yields the bounds of the two
// parts left to sort (low..j and i..high).
template <int Key>
std::pair<std::int64_t, std::int64_t> Partition(FoundFileCatalogue &files, std::int64_t low,
                                                std::int64_t high) {
  const FoundFile pivot = files[static_cast<std::size_t>(low + (high - low) / 2)];
  std::int64_t i = low;
  std::int64_t j = high;
  do {
    while (OrderOf<Key>(files[static_cast<std::size_t>(i)], pivot) < 0)
      ++i;
    while (OrderOf<Key>(files[static_cast<std::size_t>(j)], pivot) > 0)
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
template <int Key> void QuickSort(FoundFileCatalogue &files, std::int64_t low, std::int64_t high) {
  while (low < high) {
    const auto [i, j] = Partition<Key>(files, low, high);
    if (j - low < high - i) {
      if (low < j)
        QuickSort<Key>(files, low, j);
      low = i;
    } else {
      if (i < high)
        QuickSort<Key>(files, i, high);
      high = j;
    }
  }
}

} // namespace

int CompareUpperCase(const std::string &a, const std::string &b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  // Equal bytes are equal in upper case too: skip them, and fold only where the bytes differ.
  for (std::size_t k = 0;; ++k) {
    k = static_cast<std::size_t>(
        std::mismatch(a.data() + k, a.data() + common, b.data() + k).first - a.data());
    if (k == common)
      return Compare(a.size(), b.size());
    const unsigned char x = UpperAscii(a[k]);
    const unsigned char y = UpperAscii(b[k]);
    if (x != y)
      return x < y ? -1 : 1;
  }
}

void SortCatalogue(FoundFileCatalogue &catalogue, std::int64_t high, int key) {
  if (key < 0 || key >= kSortKeyCount || high < 1)
    return;
  const auto last = static_cast<std::int64_t>(catalogue.Count()) - 1;
  const std::int64_t end = high < last ? high : last;
  switch (key) {
  case kSortNone:
    return QuickSort<kSortNone>(catalogue, 0, end);
  case kSortName:
    return QuickSort<kSortName>(catalogue, 0, end);
  case kSortPath:
    return QuickSort<kSortPath>(catalogue, 0, end);
  case kSortStatus:
    return QuickSort<kSortStatus>(catalogue, 0, end);
  case kSortSize:
    return QuickSort<kSortSize>(catalogue, 0, end);
  case kSortCreated:
    return QuickSort<kSortCreated>(catalogue, 0, end);
  default:
    return QuickSort<kSortModified>(catalogue, 0, end);
  }
}

} // namespace vantrel
