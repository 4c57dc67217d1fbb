#pragma once
// The end finders of the carver, one per family of formats (carve_formats.cpp dispatches).
// Each walks the structure from offset 0 of the reader and returns the refined format with the
// file's length, or std::nullopt. The work of each is bounded by the bytes it may read.
#include <optional>

#include "engine/carve_formats.h"
#include "engine/carve_source.h"

namespace vantrel::carve {

std::optional<CarvedFile> JpegEnd(CarveReader &in);
std::optional<CarvedFile> PngEnd(CarveReader &in);
std::optional<CarvedFile> GifEnd(CarveReader &in);
std::optional<CarvedFile> BmpEnd(CarveReader &in);
std::optional<CarvedFile> TiffEnd(CarveReader &in);

std::optional<CarvedFile> IsoMediaEnd(CarveReader &in);
std::optional<CarvedFile> RiffEnd(CarveReader &in);
std::optional<CarvedFile> Mp3End(CarveReader &in);
std::optional<CarvedFile> OggEnd(CarveReader &in);
std::optional<CarvedFile> FlacEnd(CarveReader &in);
std::optional<CarvedFile> EbmlEnd(CarveReader &in);

std::optional<CarvedFile> PdfEnd(CarveReader &in);
std::optional<CarvedFile> ZipEnd(CarveReader &in);
std::optional<CarvedFile> OleEnd(CarveReader &in);
std::optional<CarvedFile> RarEnd(CarveReader &in);
std::optional<CarvedFile> SevenZipEnd(CarveReader &in);
std::optional<CarvedFile> GzipEnd(CarveReader &in);
std::optional<CarvedFile> SqliteEnd(CarveReader &in);

} // namespace vantrel::carve
