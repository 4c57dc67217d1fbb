#include "view/sort_unit.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

unsigned char UpperAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - ('a' - 'A')) : byte;
}

// Three-way comparison of two values: negative when a < b.
template <typename T> int Compare(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// One record's sort key beside the record's place in the catalogue. The quicksort moves these
// small entries and the records are moved once, to their final places, at the end.
template <typename Key> struct Keyed {
  Key key;
  std::uint32_t index;
};

// One partition step over low..high around the middle entry; yields the bounds of the two parts
// left to sort (low..j and i..high). before(a, b): key a comes strictly before key b.
template <typename Key, typename Before>
std::pair<std::int64_t, std::int64_t> Partition(std::vector<Keyed<Key>> &items, std::int64_t low,
                                                std::int64_t high, Before before) {
  const Key pivot = items[static_cast<std::size_t>(low + (high - low) / 2)].key;
  std::int64_t i = low;
  std::int64_t j = high;
  do {
    while (before(items[static_cast<std::size_t>(i)].key, pivot))
      ++i;
    while (before(pivot, items[static_cast<std::size_t>(j)].key))
      --j;
    if (i <= j) {
      std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
      ++i;
      --j;
    }
  } while (i <= j);
  return {i, j};
}

// The quicksort of the catalogue, step for step, over the keys: each comparison gives what the
// records' comparison gives, so equal keys end exactly where sorting the records would put them.
// The two parts of a partition are disjoint, so the order in which they are sorted does not
// change the result: the smaller part recurses and the larger one loops, which keeps the depth
// logarithmic on any data.
template <typename Key, typename Before>
void QuickSort(std::vector<Keyed<Key>> &items, std::int64_t low, std::int64_t high, Before before) {
  while (low < high) {
    const auto [i, j] = Partition(items, low, high, before);
    if (j - low < high - i) {
      if (low < j)
        QuickSort(items, low, j, before);
      low = i;
    } else {
      if (i < high)
        QuickSort(items, i, high, before);
      high = j;
    }
  }
}

// Moves each record to its place: the record at old index order[p] goes to p. Each cycle of
// the permutation is walked once, with one record held aside.
void ApplyOrder(FoundFileCatalogue &files, std::vector<std::uint32_t> order) {
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start)
      continue;
    FoundFile held = std::move(files[start]);
    std::size_t place = start;
    while (order[place] != start) {
      const std::size_t from = order[place];
      __builtin_prefetch(&files[order[from]]); // the record after next, far away in memory
      files[place] = std::move(files[from]);
      order[place] = static_cast<std::uint32_t>(place);
      place = from;
    }
    files[place] = std::move(held);
    order[place] = static_cast<std::uint32_t>(place);
  }
}

// The keys of records 0 to count - 1 (key_of(i) is record i's), quicksorted by before; the
// records then follow.
template <typename Key, typename KeyOf, typename Before>
void SortByKey(FoundFileCatalogue &files, std::size_t count, KeyOf key_of, Before before) {
  std::vector<Keyed<Key>> items(count);
  for (std::size_t i = 0; i < count; ++i)
    items[i] = {static_cast<Key>(key_of(i)), static_cast<std::uint32_t>(i)};
  QuickSort(items, 0, static_cast<std::int64_t>(count) - 1, before);
  std::vector<std::uint32_t> order(count);
  for (std::size_t p = 0; p < count; ++p)
    order[p] = items[p].index;
  items = {};
  ApplyOrder(files, std::move(order));
}

// The first sixteen bytes of a text in upper case, zero-padded, as two numbers: texts whose
// prefixes differ compare as the prefixes do.
struct TextPrefix {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

TextPrefix PrefixOf(std::string_view text) {
  TextPrefix prefix;
  for (std::size_t k = 0; k < 16; ++k) {
    const std::uint64_t byte = k < text.size() ? UpperAscii(text[k]) : 0;
    (k < 8 ? prefix.high : prefix.low) |= byte << (8 * (7 - k % 8));
  }
  return prefix;
}

int ComparePrefixes(const TextPrefix &a, const TextPrefix &b) {
  if (a.high != b.high)
    return a.high < b.high ? -1 : 1;
  return Compare(a.low, b.low);
}

// The texts of records 0 to count - 1, each distinct text once: texts[text_of[i]] is record i's.
struct DistinctTexts {
  std::vector<const std::string *> texts;
  std::vector<std::uint32_t> text_of;
};

// Collects the distinct texts through an open-addressing table of (hash, text number) slots.
DistinctTexts CollectDistinct(const FoundFileCatalogue &files, std::size_t count,
                              const std::string FoundFile::*field) {
  DistinctTexts distinct;
  distinct.text_of.resize(count);
  std::size_t slots = 16;
  while (slots < 2 * count)
    slots *= 2;
  const std::size_t mask = slots - 1;
  std::vector<std::uint64_t> table(slots, 0); // hash's high half, text number + 1; 0 = free
  const std::hash<std::string_view> hash;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string &text = files[i].*field;
    const std::size_t h = hash(text);
    const std::uint64_t tag = static_cast<std::uint64_t>(h >> 32) << 32;
    std::size_t slot = h & mask;
    for (;; slot = (slot + 1) & mask) {
      const std::uint64_t entry = table[slot];
      if (entry == 0) {
        distinct.texts.push_back(&text);
        table[slot] = tag | distinct.texts.size();
        break;
      }
      if ((entry & ~std::uint64_t{0xffffffff}) == tag &&
          *distinct.texts[(entry & 0xffffffff) - 1] == text)
        break;
    }
    distinct.text_of[i] = static_cast<std::uint32_t>((table[slot] & 0xffffffff) - 1);
  }
  return distinct;
}

// Ranks of the texts of records 0 to count - 1 in the order of CompareUpperCase: equal texts
// have equal ranks, and a text before another has a smaller rank.
std::vector<std::uint32_t> TextRanks(const FoundFileCatalogue &files, std::size_t count,
                                     const std::string FoundFile::*field) {
  DistinctTexts distinct = CollectDistinct(files, count, field);
  struct Entry {
    TextPrefix prefix;
    std::uint32_t text;
  };
  std::vector<Entry> sorted(distinct.texts.size());
  for (std::size_t t = 0; t < sorted.size(); ++t)
    sorted[t] = {PrefixOf(*distinct.texts[t]), static_cast<std::uint32_t>(t)};
  const auto order = [&](const Entry &a, const Entry &b) {
    const int prefixes = ComparePrefixes(a.prefix, b.prefix);
    if (prefixes != 0)
      return prefixes < 0;
    return CompareUpperCase(*distinct.texts[a.text], *distinct.texts[b.text]) < 0;
  };
  std::sort(sorted.begin(), sorted.end(), order);
  std::vector<std::uint32_t> rank_of_text(sorted.size());
  std::uint32_t rank = 0;
  for (std::size_t t = 0; t < sorted.size(); ++t) {
    if (t > 0 && order(sorted[t - 1], sorted[t]))
      ++rank;
    rank_of_text[sorted[t].text] = rank;
  }
  std::vector<std::uint32_t> ranks(count);
  for (std::size_t i = 0; i < count; ++i)
    ranks[i] = rank_of_text[distinct.text_of[i]];
  return ranks;
}

void SortByText(FoundFileCatalogue &files, std::size_t count, const std::string FoundFile::*field) {
  const std::vector<std::uint32_t> ranks = TextRanks(files, count, field);
  SortByKey<std::uint32_t>(
      files, count, [&](std::size_t i) { return ranks[i]; }, std::less<>());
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
  const auto count = static_cast<std::size_t>((high < last ? high : last) + 1);
  if (count < 2)
    return;
  const std::greater<> descending;
  FoundFileCatalogue &files = catalogue;
  switch (key) {
  case kSortNone:
    return SortByKey<std::int32_t>(
        files, count, [&](std::size_t i) { return files[i].EntryNo; }, std::less<>());
  case kSortName:
    return SortByText(files, count, &FoundFile::Name);
  case kSortPath:
    return SortByText(files, count, &FoundFile::Path);
  case kSortStatus:
    return SortByKey<std::int32_t>(
        files, count, [&](std::size_t i) { return files[i].Status; }, descending);
  case kSortSize:
    return SortByKey<std::int64_t>(
        files, count, [&](std::size_t i) { return files[i].Size; }, descending);
  case kSortCreated:
    return SortByKey<double>(
        files, count, [&](std::size_t i) { return files[i].Created; }, descending);
  default:
    return SortByKey<double>(
        files, count, [&](std::size_t i) { return files[i].Modified; }, descending);
  }
}

} // namespace vantrel
