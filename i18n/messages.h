#pragma once
// Indices of the messages added beyond the 116 of the table (see kAddedFirst). Each has its
// English text in i18n/lang/en.txt and may be translated in every other language's table.
namespace vantrel::msg {

// Why a file was not restored, or only in part; each follows message 72 (" Error: ").
inline constexpr int kPartlyRestored = 200;
inline constexpr int kEntryReused = 201;
inline constexpr int kRecordUnreadable = 202;
inline constexpr int kNoDataStream = 203;
inline constexpr int kDriveGone = 204;
inline constexpr int kNotSupported = 205;
inline constexpr int kDriveUnreadable = 209;
// The tally of an undelete run, followed by the three counts.
inline constexpr int kRestoreTally = 210;
// Refusals of a restore's destination.
inline constexpr int kSameVolumeRefused = 206;
inline constexpr int kDestinationNotFolder = 207;
// Drive list: a volume that also carries the signature of another file system.
inline constexpr int kOtherFileSystem = 208;

}  // namespace vantrel::msg
