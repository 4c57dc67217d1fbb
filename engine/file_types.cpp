#include "engine/file_types.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>

#include "engine/records.h"

namespace vantrel {

std::array<T_app, kTypeGroupCount> TypeGroups;
std::array<TypeExtension, kTypeExtensionCount> TypeExtensions;

namespace {

constexpr std::size_t kExtensionCut = 5;

// An extension as one number: its first kExtensionCut bytes, ASCII letters in upper case, and
// its length in the top byte (so a longer entry of the table matches no name, as when compared
// as text).
std::uint64_t ExtensionKey(std::string_view extension) {
  std::uint64_t key = std::uint64_t{std::min<std::size_t>(extension.size(), 0xFF)} << 56;
  for (std::size_t i = 0; i < std::min(extension.size(), kExtensionCut); ++i) {
    auto c = static_cast<unsigned char>(extension[i]);
    if (c >= 'a' && c <= 'z')
      c = static_cast<unsigned char>(c - 'a' + 'A');
    key |= std::uint64_t{c} << (8 * i);
  }
  return key;
}

// The key of a name's grouping extension, without making its text.
std::uint64_t ExtensionKeyOfName(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? ExtensionKey({})
                                       : ExtensionKey(name.substr(dot, kExtensionCut));
}

struct GroupRow {
  const char *description;
  std::initializer_list<const char *> extensions;
};

// Groups 0 to 67 with their extensions, in table order. Group 0 is a placeholder; group 62 has
// no extension; group 65's only entry is the empty extension.
const GroupRow kGroups[kTypeGroupCount] = {
    {"", {}},
    {"AutoCAD Drawing", {".DWG"}},
    {"AutoCAD DX", {".DXF"}},
    {"Bitmap", {".BMP"}},
    {"COREL Draw", {".CDR"}},
    {"Encapsulated Postscript", {".EPS"}},
    {"Enhanced Metafile", {".EMF"}},
    {"Font", {".FON"}},
    {"GIF graphics", {".GIF"}},
    {"JPEG Standard Graphics", {".JPG", ".JPEG"}},
    {"PaintShop Pro", {".PSP"}},
    {"PNG Graphics", {".PNG"}},
    {"ShockWave Flash", {".SWF"}},
    {"TIFF Graphics", {".TIF", ".TIFF", ".EPX", ".NEF"}},
    {"TrueType Font", {".TTF"}},
    {"Windows Metafile", {".WMF"}},
    {"XARA Graphics", {".XAR"}},
    {"3d Studio Max", {".MAX"}},
    {"Adobe PageMaker", {".PMD", ".P65"}},
    {"Help", {".HLP"}},
    {"HTML Documents", {".HTM", ".HTML", ".SHTML", ".PHTML", ".PHP"}},
    {"Lotus 123", {".WK1", ".WK2", ".WK3", ".WK4", ".WKS", ".FM3", ".WB1", ".123"}},
    {"Lotus WordPro", {".LWP"}},
    {"MS Excel WorkSheet", {".XLS", ".XLA", ".XLT"}},
    {"MS OneNote", {".ONE"}},
    {"MS Photodraw", {".MIX"}},
    {"MS PowerPoint Presentation", {".PPT"}},
    {"MS Project", {".MPP"}},
    {"MS Publisher", {".PUB", ".PUZ"}},
    {"MS Visio Drawing", {".VSD", ".VSS", ".VST"}},
    {"MS Word Documents", {".DOC", ".DOT", ".ASD"}},
    {"MS Write/WordPad", {".WRI"}},
    {"MS Works 4 Database", {".WDB", ".WPS", ".WKS"}},
    {"MS Outlook MSG", {".MSG"}},
    {"MS Money", {".MNY"}},
    {"MS Outlook Address", {".WAB", ".PST", ".PAB"}},
    {"MS Outlook Express", {".DBX"}},
    {"MS Access Database", {".MDB"}},
    {"PDF Document", {".PDF"}},
    {"QuattroPro 7", {".QPW"}},
    {"Rich Text Document", {".RTF"}},
    {"SureThing CD Labeler", {".DSN", ".STD"}},
    {"Text Documents", {".TXT"}},
    {"Unknown OLE", {".$$$"}},
    {"WordPrefect 6 and 7", {".WPD", ".WCM", ".WPT"}},
    {"WordPrefect Documents and Graphics v8", {".WPG"}},
    {"XML Documents", {".XML", ".XSL", ".SVG"}},
    {"Cabinet compression", {".CAB"}},
    {"GZIP compression", {".GZ", ".GZIP"}},
    {"LZH compression", {".LZH"}},
    {"RAR compression", {".RAR"}},
    {"TAR archive", {".TAR"}},
    {"ZIP compression", {".ZIP", ".JAR"}},
    {"ASF,WMA,WMV Multimedia", {".ASF", ".WMA", ".WMV", ".ASX"}},
    {"Audio Interchange", {".AIF", ".AIFF"}},
    {"AVI Multimedia", {".AVI"}},
    {"Quicktime MOV Multimedia", {".MOV"}},
    {"MP3 Music", {".MP", ".MP1", ".MP2", ".MP3"}},
    {"MPEG Multimedia", {".MPG", ".MPEG", ".M1V", ".VRO"}},
    {"Musical Instrument Digital Interface", {".MID", ".MIDI"}},
    {"RealAudio", {".SIB", ".LIB"}},
    {"WAFE Multimedia", {".WAV"}},
    {"Generic Email", {}},
    {"Internet Favorites", {".MBX", ".URL"}},
    {"DBase-FoxPro Database", {".DBF", ".SCX", ".DBC"}},
    {"Other Files", {""}},
    {"Adobe Photoshop", {".PSD"}},
    {"Application", {".EXE", ".COM"}},
};

// Extension key → group of its first entry in the table (a repeated extension keeps its first
// group). Built once, on first use, and only read after: names are grouped on any thread.
const std::unordered_map<std::uint64_t, std::uint16_t> &ExtensionIndex() {
  static const auto index = [] {
    std::unordered_map<std::uint64_t, std::uint16_t> keys;
    for (std::size_t group = 0; group < kTypeGroupCount; ++group)
      for (const char *extension : kGroups[group].extensions)
        keys.emplace(ExtensionKey(extension), static_cast<std::uint16_t>(group));
    return keys;
  }();
  return index;
}

} // namespace

void BuildFileTypeTable() {
  std::size_t entry = 0;
  TypeExtensions[entry++] = {};
  for (std::size_t group = 0; group < kTypeGroupCount; ++group) {
    TypeGroups[group] = {static_cast<std::uint16_t>(group), kGroups[group].description, 0};
    for (const char *extension : kGroups[group].extensions)
      TypeExtensions[entry++] = {extension, static_cast<std::uint16_t>(group)};
  }
}

std::uint16_t TypeGroupOfName(std::string_view name) {
  const auto &index = ExtensionIndex();
  const auto found = index.find(ExtensionKeyOfName(name));
  return found == index.end() ? kOtherFilesGroup : found->second;
}

void AssignTypeGroups() {
  BuildFileTypeTable();
  for (std::size_t i = 0; i < FoundFiles.Count(); ++i) {
    FoundFile &file = FoundFiles[i];
    file.TypeGroup = TypeGroupOfName(file.Name);
    ++TypeGroups[file.TypeGroup].FileCount;
  }
}

} // namespace vantrel
