// vantrel-cli: finds, restores and wipes deleted files of FAT, exFAT and NTFS volumes from a
// terminal.
#include <CLI/CLI.hpp>

#include <map>

#include "cli/cli_host.h"
#include "cli/commands.h"

using namespace vantrel::cli;

// Options bind to the locals declared here by reference, so parsing fills them in place and they
// must stay alive until app.parse has returned. Nothing runs while the options are being declared;
// after the parse, the chain of ifs at the end hands the filled values to the one command that was
// named, and its result becomes the process exit code.
int main(int argc, char **argv) {
  CLI::App app{"Vantrel: find and restore deleted files on FAT, exFAT and NTFS volumes"};
  // Exactly one subcommand per run. This is what lets several commands share sources, index_list,
  // source and out: only the named command's options write to them.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vantrel-cli ") + VANTREL_VERSION);
  // The flag belongs to the app, not to a subcommand, so it goes before the command's name, as in
  // "vantrel-cli -q scan". Parsing sets it before any command runs.
  app.add_flag("-q,--quiet", QuietOutput,
               "No log and no progress bar on stderr (errors are still written)");

  // The transformer turns the typed word into the enum value, ignoring case: "JSON" and "json"
  // both give kJson. An unknown word is a parse error.
  const std::map<std::string, Format> formats{
      {"table", Format::kTable}, {"csv", Format::kCsv}, {"json", Format::kJson}};
  // Stays empty when drives or scan is given no source; restore and wipe require at least one.
  std::vector<std::string> sources;
  Format format = Format::kTable;

  auto *drives = app.add_subcommand("drives", "List the drives of the sources (or of the system)");
  drives->add_option("SOURCE", sources, "Image files or block devices");
  drives->add_option("--format", format, "table, csv or json")
      ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));

  auto *scan = app.add_subcommand("scan", "List the deleted files found on the sources (or on the "
                                          "FAT, exFAT and NTFS devices of the system)");
  scan->add_option("SOURCE", sources, "Image files or block devices");
  scan->add_option("--format", format, "table, csv or json")
      ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));
  bool deep = false;
  scan->add_flag("--deep", deep,
                 "Then read each whole volume for lost folders and MFT records (origin lost)");

  RestoreOptions restore_options;
  std::string index_list;
  std::string glob;
  int min_status = 0;
  auto *restore = app.add_subcommand("restore", "Restore found files into a folder");
  restore->add_option("SOURCE", sources, "Image files or block devices")->required();
  restore->add_option("--to", restore_options.to, "Destination folder")->required();
  restore->add_flag("--keep-folders", restore_options.keep_folders,
                    "Recreate each file's folders below the destination");
  restore->add_flag("--deep", restore_options.deep,
                    "Choose among the files of a deep scan (lost files included)");
  restore->add_flag("--allow-same-volume", restore_options.allow_same_volume,
                    "Restore even onto a volume being recovered from (can overwrite its files)");
  // The option pointers are kept because the bound variables alone cannot tell an absent option
  // from one given its default value: "--min-status 0" must count as given, though min_status is 0
  // either way.
  auto *restore_index = restore->add_option("--index", index_list, "Catalogue indexes: 1,3,5-9");
  auto *restore_name = restore->add_option("--name", glob, "File name pattern, e.g. '*.jpg'");
  auto *restore_status =
      restore->add_option("--min-status", min_status, "Least status code (0 to 100)");
  std::string manifest;
  auto *restore_manifest =
      restore->add_option("--manifest", manifest, "Write a JSON manifest with SHA-256 sums");

  bool assume_yes = false;
  auto *wipe = app.add_subcommand("wipe", "Wipe the traces of found files (administrator)");
  wipe->add_option("SOURCE", sources, "Image files or block devices")->required();
  wipe->add_option("--index", index_list, "Catalogue indexes: 1,3,5-9")->required();
  wipe->add_flag("--yes,-y", assume_yes, "Do not ask for confirmation");

  std::string source;
  std::string out;
  std::size_t index = 0;
  auto *dump_mft = app.add_subcommand("dump-mft", "Save the MFT record of a found NTFS file");
  dump_mft->add_option("SOURCE", source, "Image file or block device")->required();
  dump_mft->add_option("--index", index, "Catalogue index of the file")->required();
  dump_mft->add_option("--out", out, "File to write (1024 bytes)")->required();

  auto *dump_sector = app.add_subcommand("dump-sector", "Save the first sector of a volume");
  dump_sector->add_option("SOURCE", source, "Image file or block device")->required();
  dump_sector->add_option("--out", out, "File to write (512 bytes)")->required();

  std::string map;
  auto *image = app.add_subcommand(
      "image", "Copy a device or image into a raw image file, reading the source only");
  image->add_option("SOURCE", source, "Block device, image file or container")->required();
  image->add_option("--out", out, "Raw image file to write")->required();
  image->add_option("--map", map,
                    "Map of copied and unreadable sectors (default: OUT.map); an existing map "
                    "resumes the copy");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    // --help and --version also arrive here as exceptions. app.exit prints the fitting text and
    // returns 0 for them; the library's various nonzero codes all become kExitUsage, so callers
    // see only the codes of commands.h.
    const int code = app.exit(error);
    return code == 0 ? kExitDone : kExitUsage;
  }

  // The star matters: an App converts to true when it was named on the command line, while the
  // bare pointer would be true for every subcommand.
  if (*drives)
    return RunDrives(sources, format);
  if (*scan)
    return RunScan(sources, format, deep);
  if (*restore) {
    if (*restore_index) {
      // A malformed list leaves indexes empty, which is caught here so that the restore never
      // starts on it. Without --index this block is skipped and the selection keeps its initial
      // state.
      restore_options.selection.indexes = ParseIndexList(index_list);
      if (!restore_options.selection.indexes) {
        std::cerr << "--index: expected a list such as 1,3,5-9\n";
        return kExitUsage;
      }
    }
    if (*restore_name)
      restore_options.selection.name_glob = glob;
    if (*restore_status)
      restore_options.selection.min_status = min_status;
    if (*restore_manifest)
      restore_options.manifest = manifest;
    return RunRestore(sources, restore_options);
  }
  // Unlike restore, wipe receives its index list as unparsed text.
  if (*wipe)
    return RunWipe(sources, index_list, assume_yes);
  if (*dump_mft)
    return RunDumpMft(source, index, out);
  if (*dump_sector)
    return RunDumpSector(source, out);
  if (*image)
    return RunImage(source, out, map);
  // Not reached after a successful parse, since require_subcommand(1) rejects a command line that
  // names no command.
  return kExitUsage;
}
