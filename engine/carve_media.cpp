// End finders of sound and video formats: ISO media boxes (MP4, MOV, 3GP, HEIC, AVIF), RIFF
// (WAV, AVI, WebP), MP3 frames, OGG pages and Matroska/WebM (EBML).
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "engine/carve_ends.h"

namespace vantrel::carve {

namespace {

bool IsTopLevelBox(std::string_view type) {
  constexpr std::array<std::string_view, 18> kTypes{"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                    "meta", "uuid", "pdin", "moof", "mfra", "styp",
                                                    "sidx", "ssix", "prft", "emsg", "udta", "pnot"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

std::string_view AsText(const std::vector<std::byte> &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// The format an ISO media file's brands name: the major brand first, then the compatible ones.
Format FormatOfBrands(CarveReader &in, std::uint32_t ftyp_size) {
  const auto major = in.Bytes(8, 4);
  const std::string_view brand = AsText(major);
  if (brand == "qt  ")
    return Format::kMov;
  if (brand.starts_with("3gp") || brand.starts_with("3g2"))
    return Format::k3gp;
  if (brand == "M4A " || brand == "M4B ")
    return Format::kM4a;
  if (brand == "avif" || brand == "avis")
    return Format::kAvif;
  if (brand == "mif1" || brand == "msf1" || brand == "miaf")
    for (std::uint64_t at = 16; at + 4 <= ftyp_size; at += 4)
      if (in.Equals(at, "avif"))
        return Format::kAvif;
  constexpr std::array<std::string_view, 8> kHeif{"heic", "heix", "heim", "heis",
                                                  "hevc", "hevx", "mif1", "msf1"};
  if (std::find(kHeif.begin(), kHeif.end(), brand) != kHeif.end())
    return Format::kHeic;
  return Format::kMp4;
}

} // namespace

std::optional<CarvedFile> IsoMediaEnd(CarveReader &in) {
  const auto ftyp_size = in.Be32(0);
  if (!ftyp_size)
    return std::nullopt;
  std::uint64_t pos = 0;
  bool described = false; // a moov or meta box: without one the data cannot be used
  for (;;) {
    const auto size32 = in.Be32(pos);
    const auto type_bytes = in.Bytes(pos + 4, 4);
    if (!size32 || !IsTopLevelBox(AsText(type_bytes)))
      break; // the boxes end here
    std::uint64_t size = *size32;
    if (size == 1) {
      const auto large = in.Be(pos + 8, 8);
      if (!large || *large < 16)
        break;
      size = *large;
    }
    if (size == 0)
      return std::nullopt; // "to the end of the file": an end the structure does not tell
    if (size < 8)
      break;
    if (!in.Fits(pos, size))
      return std::nullopt;
    const std::string_view type = AsText(type_bytes);
    described = described || type == "moov" || type == "meta" || type == "moof";
    pos += size;
  }
  if (!described)
    return std::nullopt;
  return CarvedFile{FormatOfBrands(in, *ftyp_size), pos};
}

std::optional<CarvedFile> RiffEnd(CarveReader &in) {
  const auto size = in.Le32(4);
  if (!size)
    return std::nullopt;
  std::uint64_t end = 8 + std::uint64_t{*size};
  Format format = Format::kWebp;
  if (in.Equals(8, "WAVE"))
    format = Format::kWav;
  if (in.Equals(8, "AVI ")) {
    format = Format::kAvi;
    // An AVI past 1 GiB goes on in further RIFF chunks of form AVIX.
    while (in.Equals(end, "RIFF") && in.Equals(end + 8, "AVIX")) {
      const auto more = in.Le32(end + 4);
      if (!more)
        return std::nullopt;
      end += 8 + std::uint64_t{*more};
    }
  }
  if (!in.Fits(0, end))
    return std::nullopt;
  return CarvedFile{format, end};
}

namespace {

// The length of the MPEG audio layer III frame whose header this is, or 0.
unsigned Mp3FrameLength(std::uint32_t header) {
  constexpr std::array<unsigned, 15> kRateV1{0,   32,  40,  48,  56,  64,  80, 96,
                                             112, 128, 160, 192, 224, 256, 320};
  constexpr std::array<unsigned, 15> kRateV2{0,  8,  16, 24,  32,  40,  48, 56,
                                             64, 80, 96, 112, 128, 144, 160};
  constexpr std::array<unsigned, 3> kSampleRate{44100, 48000, 32000};
  if ((header & 0xFFE00000u) != 0xFFE00000u || ((header >> 17) & 3) != 1)
    return 0;
  const unsigned version = (header >> 19) & 3; // 0: 2.5, 2: 2, 3: 1
  const unsigned rate_index = (header >> 12) & 15, sample_index = (header >> 10) & 3;
  if (version == 1 || rate_index == 0 || rate_index == 15 || sample_index == 3)
    return 0;
  const unsigned sample_rate = kSampleRate[sample_index] >> (version == 3   ? 0
                                                             : version == 2 ? 1
                                                                            : 2);
  const unsigned kbps = version == 3 ? kRateV1[rate_index] : kRateV2[rate_index];
  const unsigned per_frame = version == 3 ? 144 : 72;
  return per_frame * kbps * 1000 / sample_rate + ((header >> 9) & 1);
}

constexpr unsigned kMinBareFrames = 4; // frames in a row that make an MP3 without a tag

} // namespace

std::optional<CarvedFile> Mp3End(CarveReader &in) {
  std::uint64_t pos = 0;
  const bool tagged = in.Equals(0, "ID3");
  if (tagged) {
    std::uint64_t size = 0;
    for (unsigned i = 6; i < 10; ++i)
      size = size << 7 | (in.U8(i).value_or(0) & 0x7F);
    pos = 10 + size + ((in.U8(5).value_or(0) & 0x10) ? 10 : 0);
  }
  unsigned frames = 0;
  std::uint32_t kind = 0; // version, layer and sample rate of the first frame
  for (;;) {
    const auto header = in.Be32(pos);
    if (!header)
      break;
    const unsigned length = Mp3FrameLength(*header);
    if (length == 0 || !in.Fits(pos, length) || (frames > 0 && (*header & 0xFFFE0C00u) != kind))
      break;
    kind = *header & 0xFFFE0C00u;
    pos += length;
    ++frames;
  }
  if (frames < (tagged ? 1 : kMinBareFrames))
    return std::nullopt;
  if (in.Equals(pos, "TAG") && in.Fits(pos, 128))
    pos += 128;
  return CarvedFile{Format::kMp3, pos};
}

std::optional<CarvedFile> OggEnd(CarveReader &in) {
  constexpr std::size_t kMaxStreams = 64;
  std::vector<std::uint32_t> open;
  std::uint64_t pos = 0;
  for (;;) {
    const auto type = in.U8(pos + 5), segments = in.U8(pos + 26);
    const auto serial = in.Le32(pos + 14);
    if (!in.Equals(pos, std::string_view("OggS\0", 5)) || !type || !segments || !serial)
      return std::nullopt;
    std::uint64_t body = 0;
    for (unsigned i = 0; i < *segments; ++i)
      body += in.U8(pos + 27 + i).value_or(0);
    const auto found = std::find(open.begin(), open.end(), *serial);
    if ((*type & 2) && found == open.end()) {
      if (open.size() == kMaxStreams)
        return std::nullopt;
      open.push_back(*serial);
    } else if ((*type & 4) && found != open.end()) {
      open.erase(found);
    }
    pos += 27 + *segments + body;
    if (open.empty())
      return in.Fits(0, pos) ? std::optional(CarvedFile{Format::kOgg, pos}) : std::nullopt;
  }
}

namespace {

// An EBML variable-length number at pos: its value (marker bit removed when strip) and length.
struct Vint {
  std::uint64_t value;
  unsigned length;
  bool unknown; // all value bits set: a size that is not told
};

std::optional<Vint> ReadVint(CarveReader &in, std::uint64_t pos, bool strip) {
  const auto first = in.U8(pos);
  if (!first || *first == 0)
    return std::nullopt;
  unsigned length = 1;
  while (!(*first & (0x80 >> (length - 1))))
    ++length;
  const auto raw = in.Be(pos, length);
  if (!raw)
    return std::nullopt;
  const unsigned bits = 7 * length;
  const std::uint64_t mask = (bits >= 64 ? ~0ull : (1ull << bits) - 1);
  return Vint{strip ? (*raw & mask) : *raw, length, (*raw & mask) == mask};
}

constexpr std::uint64_t kDocType = 0x4282;
constexpr std::uint64_t kSegment = 0x18538067;

} // namespace

std::optional<CarvedFile> EbmlEnd(CarveReader &in) {
  const auto header_size = ReadVint(in, 4, true);
  if (!header_size || header_size->unknown)
    return std::nullopt;
  const std::uint64_t header_end = 4 + header_size->length + header_size->value;
  Format format = Format::kMkv;
  for (std::uint64_t pos = 4 + header_size->length; pos < header_end;) {
    const auto id = ReadVint(in, pos, false);
    const auto size = id ? ReadVint(in, pos + id->length, true) : std::nullopt;
    if (!size || size->unknown)
      return std::nullopt;
    const std::uint64_t data = pos + id->length + size->length;
    if (id->value == kDocType && in.Equals(data, "webm"))
      format = Format::kWebm;
    pos = data + size->value;
  }
  const auto id = ReadVint(in, header_end, false);
  const auto size = id ? ReadVint(in, header_end + id->length, true) : std::nullopt;
  if (!id || id->value != kSegment || !size || size->unknown)
    return std::nullopt;
  const std::uint64_t end = header_end + id->length + size->length + size->value;
  if (!in.Fits(0, end))
    return std::nullopt;
  return CarvedFile{format, end};
}

} // namespace vantrel::carve
