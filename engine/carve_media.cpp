// End finders of sound and video formats: ISO media boxes (MP4, MOV, 3GP, HEIC, AVIF), RIFF
// (WAV, AVI, WebP), MP3 frames, OGG pages, FLAC frames and Matroska/WebM (EBML).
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

namespace {

// FLAC: the metadata blocks, each with a last-block flag, then frames. A frame's header ends in
// a CRC-8 of itself, the frame in a CRC-16 of all its bytes; frame lengths are not stored.
constexpr std::uint64_t kFlacStreamInfoBytes = 34;
constexpr unsigned kMaxFlacMetadataBlocks = 1024;
constexpr std::uint64_t kMaxFlacFrameBytes = 1u << 24; // the 24-bit maximum frame size field

std::uint8_t FlacCrc8(const std::vector<std::byte> &bytes) {
  std::uint8_t crc = 0;
  for (const std::byte b : bytes) {
    crc ^= static_cast<std::uint8_t>(b);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

constexpr std::array<std::uint16_t, 256> kFlacCrc16Table = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    table[i] = crc;
  }
  return table;
}();

struct FlacFrameHeader {
  std::uint64_t length;     // bytes, with the CRC-8
  std::uint64_t number;     // frame number (fixed blocks) or first sample (variable blocks)
  std::uint32_t block_size; // samples
};

// The frame header at pos when it parses and its CRC-8 matches; sync is its second byte
// (0xF8 for fixed, 0xF9 for variable block sizes).
std::optional<FlacFrameHeader> FlacHeaderAt(CarveReader &in, std::uint64_t pos, std::uint8_t sync) {
  const auto head = in.Bytes(pos, 4);
  if (head.size() != 4 || head[0] != std::byte{0xFF} || static_cast<std::uint8_t>(head[1]) != sync)
    return std::nullopt;
  const auto b2 = static_cast<std::uint8_t>(head[2]);
  const auto b3 = static_cast<std::uint8_t>(head[3]);
  const unsigned block_code = b2 >> 4, rate_code = b2 & 0x0F;
  if (block_code == 0 || rate_code == 0x0F || (b3 >> 4) >= 11 || ((b3 >> 1) & 7) == 3 || (b3 & 1))
    return std::nullopt;
  // The frame or sample number, coded as UTF-8 is (up to 7 bytes).
  std::uint64_t at = pos + 4;
  const auto lead = in.U8(at++);
  if (!lead || *lead == 0xFF || (*lead & 0xC0) == 0x80)
    return std::nullopt;
  unsigned extra = 0;
  while (extra < 7 && (*lead & (0x80u >> extra)))
    ++extra;
  if (extra == 1)
    return std::nullopt;
  const unsigned follow = extra == 0 ? 0 : extra - 1;
  std::uint64_t number = *lead & (0x7Fu >> extra);
  for (unsigned i = 0; i < follow; ++i) {
    const auto next = in.U8(at++);
    if (!next || (*next & 0xC0) != 0x80)
      return std::nullopt;
    number = number << 6 | (*next & 0x3F);
  }
  std::uint32_t block_size = 0;
  if (block_code == 1) {
    block_size = 192;
  } else if (block_code <= 5) {
    block_size = 576u << (block_code - 2);
  } else if (block_code <= 7) {
    const auto value = in.Be(at, block_code - 5);
    if (!value)
      return std::nullopt;
    block_size = static_cast<std::uint32_t>(*value) + 1;
    at += block_code - 5;
  } else {
    block_size = 256u << (block_code - 8);
  }
  at += rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0;
  const auto crc = in.U8(at);
  const auto bytes = in.Bytes(pos, static_cast<std::size_t>(at - pos));
  if (!crc || bytes.empty() || FlacCrc8(bytes) != *crc)
    return std::nullopt;
  return FlacFrameHeader{at + 1 - pos, number, block_size};
}

} // namespace

std::optional<CarvedFile> FlacEnd(CarveReader &in) {
  // Metadata blocks up to the one flagged last; the first is STREAMINFO.
  const auto info_type = in.U8(4);
  const auto info_length = in.Be(5, 3);
  if (!info_type || (*info_type & 0x7F) != 0 || info_length != kFlacStreamInfoBytes)
    return std::nullopt;
  const auto max_frame = in.Be(8 + 7, 3);
  const auto total_field = in.Be(8 + 13, 5);
  if (!max_frame || !total_field)
    return std::nullopt;
  const std::uint64_t total = *total_field & 0xFFFFFFFFFull; // 36 bits: 0 when unknown
  const std::uint64_t frame_limit = *max_frame != 0 ? *max_frame : kMaxFlacFrameBytes;
  std::uint64_t pos = 4;
  for (unsigned blocks = 0;; ++blocks) {
    const auto type = in.U8(pos);
    const auto length = in.Be(pos + 1, 3);
    if (!type || !length || (*type & 0x7F) == 0x7F || blocks >= kMaxFlacMetadataBlocks)
      return std::nullopt;
    pos += 4 + *length;
    if (*type & 0x80)
      break;
  }
  // The frames: each ends where the CRC-16 of its bytes follows and the next frame's header
  // (with the next number) begins, or, for the last one, where the samples are all there.
  const auto sync = in.U8(pos + 1);
  if (!sync || (*sync != 0xF8 && *sync != 0xF9))
    return std::nullopt;
  const bool variable = *sync == 0xF9;
  std::uint64_t samples = 0;
  std::uint64_t frames = 0;
  for (;;) {
    const auto header = FlacHeaderAt(in, pos, *sync);
    if (!header || header->number != (variable ? samples : frames))
      break;
    bool last = total != 0 && samples + header->block_size >= total;
    const std::uint64_t next_number = variable ? samples + header->block_size : frames + 1;
    std::uint16_t crc = 0;
    std::optional<std::uint64_t> end;
    std::optional<std::uint64_t> first_match; // the end of a last frame when the total is unknown
    const std::uint64_t until = std::min(in.size(), pos + frame_limit);
    for (std::uint64_t at = pos; at + 2 <= until && !end; ++at) {
      const auto word = in.Be16(at);
      if (!word)
        break;
      if (at >= pos + header->length && *word == crc) {
        const auto next = last ? std::nullopt : FlacHeaderAt(in, at + 2, *sync);
        if (last || (next && next->number == next_number))
          end = at + 2;
        else if (!first_match)
          first_match = at + 2;
      }
      const auto high = static_cast<unsigned>(*word >> 8);
      crc = static_cast<std::uint16_t>(crc << 8 ^ kFlacCrc16Table[(crc >> 8) ^ high]);
    }
    if (!end && total == 0 && first_match) {
      end = first_match;
      last = true;
    }
    if (!end)
      break;
    pos = *end;
    samples += header->block_size;
    ++frames;
    if (last)
      break;
  }
  // A stream that says how many samples it holds and ends short of them is cut off.
  if (frames == 0 || (total != 0 && samples < total))
    return std::nullopt;
  return CarvedFile{Format::kFlac, pos};
}

} // namespace vantrel::carve
