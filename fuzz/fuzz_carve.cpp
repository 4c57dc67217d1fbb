// The carver on arbitrary bytes. The first byte chooses: below 0x80 the whole carve (detection,
// then the end finder) over the rest; otherwise one end finder, chosen by the byte, over the
// rest whatever its signature (for JPEG the decoding carve with its search for a second piece,
// in 512-byte clusters). A found file must lie inside the source, and no read may ask for
// bytes past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/carve_formats.h"
#include "engine/carve_jpeg.h"

namespace {

// A source over the input that aborts when asked for bytes it does not hold.
class StrictSource final : public vantrel::carve::ByteSource {
public:
  explicit StrictSource(std::span<const std::byte> bytes) : inner_(bytes), size_(bytes.size()) {}
  std::uint64_t size() const override { return size_; }
  bool Read(std::uint64_t offset, std::span<std::byte> out) override {
    if (offset > size_ || out.size() > size_ - offset)
      std::abort();
    return inner_.Read(offset, out);
  }

private:
  vantrel::carve::SpanSource inner_;
  std::uint64_t size_;
};

using vantrel::carve::Format;
constexpr Format kFinders[] = {
    Format::kJpeg, Format::kPng, Format::kGif, Format::kBmp,  Format::kTiff,   Format::kMp4,
    Format::kWav,  Format::kMp3, Format::kOgg, Format::kMkv,  Format::kPdf,    Format::kZip,
    Format::kOle,  Format::kRar, Format::k7z,  Format::kGzip, Format::kSqlite, Format::kFlac};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1)
    return 0;
  const auto bytes = std::as_bytes(std::span<const std::uint8_t>(data + 1, size - 1));
  StrictSource source(bytes);
  std::optional<vantrel::carve::CarvedFile> found;
  const Format finder = kFinders[data[0] % std::size(kFinders)];
  if (data[0] < 0x80) {
    found = vantrel::carve::Carve(source);
  } else if (finder == Format::kJpeg) {
    // Which clusters are usable follows a pattern of the choice byte.
    const auto usable = [choice = data[0]](std::uint64_t c) {
      return ((choice >> (c % 7)) & 1) == 0 || c % 2 == 1;
    };
    if (const auto jpeg = vantrel::carve::CarveJpeg(source, 512, usable)) {
      found = vantrel::carve::CarvedFile{Format::kJpeg, jpeg->length};
      std::uint64_t clusters = 0;
      for (const auto &piece : jpeg->pieces)
        clusters += piece.count;
      if (!jpeg->pieces.empty() && clusters * 512 < jpeg->length)
        std::abort();
    }
  } else {
    found = vantrel::carve::FindEnd(finder, source);
  }
  if (found && found->length > bytes.size())
    std::abort();
  return 0;
}
