#pragma once
// What the result list shows: the view's rows, its scope and filter, and the check marks with
// their running total. Plain data, no widgets: the window drives it and repaints.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/records.h"

namespace vantrel {

// The filter of the view (set by the filter dialog).
struct TCustomFilter {
  bool NameOn = false;
  std::string NamePart;
  bool DateOn = false;
  std::uint8_t DateKind = 0; // 0 tests Modified, 1 tests Created
  double DateFrom = 0;       // exclusive
  double DateTo = 0;         // exclusive
  bool SizeOn = false;
  std::uint8_t SizeKind = 0; // 0 "at least", 1 "at most"
  std::int64_t SizeLimit = 0;
  bool HideOverwritten = false;
  bool HideTemporary = false;

  // True when any condition is switched on ("Filter ON").
  bool AnyOn() const { return NameOn || DateOn || SizeOn || HideOverwritten || HideTemporary; }
};

// The last scope applied to the view.
struct TViewScope {
  std::int32_t ScopeFolderId = 0;   // 0 = no folder restriction
  char ScopeDriveLetter = 0;        // meaningful only with a folder
  std::uint16_t ScopeTypeGroup = 0; // 0 = all types
};

// Process-wide view state.
extern std::vector<std::int32_t> ViewRows; // catalogue indices shown, in catalogue order
extern TViewScope ViewScope;
extern TCustomFilter ActiveFilter;
extern std::int64_t CheckedTotal; // sum of Size over every checked found file
extern std::int32_t AnchorRow;    // row of the last check-box click; -1 = none

// Puts the view state back to its start values.
void ResetViewState();

// The filter test of one found file.
bool PassesFilter(const FoundFile &file, const TCustomFilter &filter = ActiveFilter);

// The data part of set_folder_filter: stores the scope and rebuilds ViewRows from the catalogue.
// With a folder id, the files directly in that folder of that drive; else with a type group,
// the files of that group; else all; always only named records that pass the filter.
void BuildViewRows(std::int32_t folder_id, char drive_letter, std::uint16_t type_group);

// The number of named records of the catalogue (what the "Files:" panel shows).
std::size_t NamedFileCount();

// The found file shown at a row (the row must exist).
FoundFile &FileAtRow(std::size_t row);

// Sets a file's mark, moving CheckedTotal by its size when the mark changes.
void SetMark(FoundFile &file, std::uint8_t mark);

// A left click on the list's cell (row, column), with or without Shift: check-box toggling and
// Shift ranges towards AnchorRow. Rows of a range outside the view are skipped; a click on a row
// that does not exist changes nothing.
void ApplyCheckClick(std::int32_t row, int column, bool shift);

// Space on the selected row: flips its mark (no row selected: row < 0, nothing changes).
void ApplySpaceKey(std::int32_t row);

enum class MarkAction { kSelect, kUnselect, kReverse };
// The list popup's Select / UnSelect / Reverse: every row of the view, in order.
void MarkViewRows(MarkAction action);

// Text of the total label: message 91, then the total in bold; empty when nothing is checked
// (the label is then hidden and the total set to 0).
std::string TotalLabelText();

// Text of a list cell: column 0 name, 1 path, 2 status, 3 size, 4 created, 5 modified, 6 empty.
std::string CellText(const FoundFile &file, int column);

// The status text of a status code (empty outside the known codes).
std::string StatusText(int status);

// A date-time value (days since 1899-12-30) as "yyyy-mm-dd hh:nn"; empty when it is not a
// representable date.
std::string FormatListDate(double value);

} // namespace vantrel
