/*
 * Holds the list's state and turns user actions into changes of it. BuildViewRows picks the
 * catalogue records that pass scope and filter and stores their indices in ViewRows; the click,
 * key and menu functions go from row to record through those indices and change marks through
 * SetMark, which keeps CheckedTotal in step. Since rows are indices, ViewRows has to be rebuilt
 * after catalogue records move, and ActiveFilter has to be set before the rebuild reads it.
 */
#include "view/view_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "engine/conversions.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

std::vector<std::int32_t> ViewRows;
TViewScope ViewScope;
TCustomFilter ActiveFilter;
std::int64_t CheckedTotal = 0;
std::int32_t AnchorRow = -1;

namespace {

constexpr std::size_t kFolderRowsGrowth = 5000;

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether part occurs in text, ASCII letters compared without regard to case (other bytes as
// they are). An empty part occurs nowhere.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  // std::search would report an empty part as found in non-empty text, so this case is settled
  // first; a name condition with an empty NamePart therefore passes no file.
  if (part.empty())
    return false;
  const auto same = [](char a, char b) { return UpperAscii(a) == UpperAscii(b); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

bool PassesDate(const FoundFile &file, const TCustomFilter &filter) {
  const double date = filter.DateKind == 0 ? file.Modified : file.Created;
  // Both ends are exclusive, so the default range of 0 to 0 lets nothing through.
  return date > filter.DateFrom && date < filter.DateTo;
}

bool PassesSize(const FoundFile &file, const TCustomFilter &filter) {
  return filter.SizeKind == 0 ? file.Size > filter.SizeLimit : file.Size < filter.SizeLimit;
}

bool LooksTemporary(const FoundFile &file) {
  // A match anywhere in the text counts, so "Template.doc" is taken as temporary too; TMP is
  // looked for in the name only.
  return ContainsIgnoringCase(file.Name, "TEMP") || ContainsIgnoringCase(file.Path, "TEMP") ||
         ContainsIgnoringCase(file.Name, "TMP");
}

bool InScope(const FoundFile &file, std::int32_t folder_id, char drive_letter,
             std::uint16_t type_group) {
  // The drive letter is compared as well, so equal folder ids on two drives stay apart.
  if (folder_id != 0)
    return file.ParentId == folder_id && file.DriveLetter == drive_letter;
  if (type_group != 0)
    return file.TypeGroup == type_group;
  return true;
}

} // namespace

void ResetViewState() {
  ViewRows.clear();
  ViewRows.shrink_to_fit();
  ViewScope = {};
  ActiveFilter = {};
  CheckedTotal = 0;
  AnchorRow = -1;
}

bool PassesFilter(const FoundFile &file, const TCustomFilter &filter) {
  if (filter.NameOn && !ContainsIgnoringCase(file.Name, filter.NamePart))
    return false;
  if (filter.DateOn && !PassesDate(file, filter))
    return false;
  if (filter.SizeOn && !PassesSize(file, filter))
    return false;
  if (filter.HideOverwritten && file.Status == kStatusOverwritten)
    return false;
  if (filter.HideTemporary && LooksTemporary(file))
    return false;
  return true;
}

void BuildViewRows(std::int32_t folder_id, char drive_letter, std::uint16_t type_group) {
  ViewScope = {folder_id, drive_letter, type_group};
  std::vector<std::int32_t> rows;
  if (folder_id == 0)
    rows.reserve(NamedFileCount());
  const std::size_t count = FoundFiles.Count();
  for (std::size_t i = 0; i < count; ++i) {
    const FoundFile &file = FoundFiles[i];
    if (file.Name.empty() || !InScope(file, folder_id, drive_letter, type_group) ||
        !PassesFilter(file))
      continue;
    // A folder view starts without a reservation and grows by 5000 rows at a time; the surplus is
    // offered back after the loop.
    if (rows.size() == rows.capacity())
      rows.reserve(rows.size() + kFolderRowsGrowth);
    rows.push_back(static_cast<std::int32_t>(i));
  }
  rows.shrink_to_fit();
  ViewRows = std::move(rows);
}

std::size_t NamedFileCount() { return FoundFiles.Count() - FoundFiles.RemovedCount(); }

FoundFile &FileAtRow(std::size_t row) {
  return FoundFiles[static_cast<std::size_t>(ViewRows[row])];
}

void SetMark(FoundFile &file, std::uint8_t mark) {
  // Returning early keeps a repeated mark from counting the size twice. Marking a 300-byte file
  // adds 300 and unmarking it takes 300 off. Marks have to be 0 or 1, since going from one nonzero
  // value to another would add the size again.
  if (file.Checked == mark)
    return;
  CheckedTotal += mark != 0 ? file.Size : -file.Size;
  file.Checked = mark;
}

void ApplyCheckClick(std::int32_t row, int column, bool shift) {
  const auto rows = static_cast<std::int64_t>(ViewRows.size());
  const auto exists = [rows](std::int64_t r) { return r >= 0 && r < rows; };
  if (!exists(row))
    return; // a click outside the rows changes nothing
  if (!shift) {
    if (column != 0)
      return;
    FoundFile &file = FileAtRow(static_cast<std::size_t>(row));
    SetMark(file, file.Checked != 0 ? 0 : 1);
    AnchorRow = row;
    return;
  }
  // With Shift, a click in another column marks nothing but still moves the anchor below.
  if (column == 0) {
    // Visit from the clicked row towards the anchor (row 0 without one), anchor included.
    const std::int64_t target = AnchorRow >= 0 ? AnchorRow : 0;
    // With row 5 clicked and the anchor at 2, the step is -1 and rows 5, 4, 3 and 2 are visited;
    // all take the opposite of row 5's old mark.
    const std::int64_t step = target >= row ? 1 : -1;
    std::uint8_t mark = 0;
    bool first = true;
    for (std::int64_t r = row;; r += step) {
      // AnchorRow is kept when ViewRows is rebuilt, so it may lie past the end of a shorter view.
      if (exists(r)) {
        FoundFile &file = FileAtRow(static_cast<std::size_t>(r));
        if (first)
          mark = file.Checked != 0 ? 0 : 1;
        SetMark(file, mark);
      }
      first = false;
      if (r == target)
        break;
    }
  }
  AnchorRow = row;
}

void ApplySpaceKey(std::int32_t row) {
  if (row < 0 || static_cast<std::size_t>(row) >= ViewRows.size())
    return;
  FoundFile &file = FileAtRow(static_cast<std::size_t>(row));
  // AnchorRow stays put, so a later Shift click still ranges to the last clicked row.
  SetMark(file, file.Checked != 0 ? 0 : 1);
}

void MarkViewRows(MarkAction action) {
  // Marked files outside the view keep their marks and stay in CheckedTotal.
  for (const std::int32_t index : ViewRows) {
    FoundFile &file = FoundFiles[static_cast<std::size_t>(index)];
    switch (action) {
    case MarkAction::kSelect:
      SetMark(file, 1);
      break;
    case MarkAction::kUnselect:
      SetMark(file, 0);
      break;
    case MarkAction::kReverse:
      SetMark(file, file.Checked != 0 ? 0 : 1);
      break;
    }
  }
}

std::string TotalLabelText() {
  if (CheckedTotal <= 0) {
    CheckedTotal = 0;
    return {};
  }
  return LangText(msg::kTotalSize) + " <b>" + FormatSize(CheckedTotal) + "</b>";
}

std::string StatusText(int status) {
  if (status < kStatusEncrypted || status > kStatusVeryGood)
    return {};
  return LangText(StatusMessageIndex(status));
}

std::string FormatListDate(double value) {
  constexpr double kFirstDay = -693593; // 0001-01-01
  constexpr double kLastDay = 2958466;  // 10000-01-01
  // Tested before the conversion, so the year stays within 1 to 9999 and fits four digits; 1.5
  // gives "1899-12-31 12:00".
  if (!std::isfinite(value) || value < kFirstDay || value >= kLastDay)
    return {};
  const CivilDateTime when = CivilFromDateTime(value);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u", static_cast<long long>(when.year),
                when.month, when.day, when.hour, when.minute);
  return text;
}

std::string CellText(const FoundFile &file, int column) {
  switch (column) {
  case 0:
    return file.Name;
  case 1:
    return file.Path;
  case 2:
    return StatusText(file.Status);
  case 3:
    return FormatSize(file.Size);
  case 4:
    return FormatListDate(file.Created);
  case 5:
    return FormatListDate(file.Modified);
  default:
    return {};
  }
}

} // namespace vantrel
