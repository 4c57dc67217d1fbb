#include "engine/carve_jpeg.h"

// clang-format off
#include <cstdio> // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>

#include "engine/carve_ends.h"

namespace vantrel::carve {

namespace {

constexpr std::size_t kFeedBytes =
    64 * 1024; // the decoder takes its fast path with enough bytes ahead
// How far the decoder's account of the bytes it read may be from where it found the data broken:
// it saves its place once per block of pixels, whose coded bytes are rarely more.
constexpr std::uint64_t kDecoderLagBytes = 4096;
// Bytes of coded data that hold a 0xFF but for a chance of about one in ten million.
constexpr std::uint64_t kScreenedClusterBytes = 2048;
// Pictures past this many pixels are not decoded to judge them.
constexpr std::uint64_t kMaxJudgedPixels = std::uint64_t{1} << 27;

// The decoder's input: the source's bytes from its start, a piece at a time. Once they run out
// an end marker is given, as libjpeg wants, and ran_out is set.
struct Feed {
  jpeg_source_mgr manager; // first, so that the decoder's pointer to it is one to the feed
  ByteSource *source;
  std::uint64_t offset; // the next byte of the source to give
  bool ran_out;
  JOCTET buffer[kFeedBytes];
};

// The decoder's errors and the warnings that tell of broken data end the decode by a jump.
struct Failure {
  jpeg_error_mgr manager; // first, as for Feed
  std::jmp_buf jump;
};

Feed &FeedOf(j_decompress_ptr decoder) { return *reinterpret_cast<Feed *>(decoder->src); }

std::uint64_t Consumed(j_decompress_ptr decoder) {
  const Feed &feed = FeedOf(decoder);
  return feed.offset - feed.manager.bytes_in_buffer;
}

void StartFeed(j_decompress_ptr) {}
void EndFeed(j_decompress_ptr) {}

boolean FillFeed(j_decompress_ptr decoder) {
  Feed &feed = FeedOf(decoder);
  const std::uint64_t left = feed.source->size() - std::min(feed.offset, feed.source->size());
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kFeedBytes, left));
  if (length == 0 ||
      !feed.source->Read(feed.offset,
                         std::span(reinterpret_cast<std::byte *>(feed.buffer), length))) {
    feed.ran_out = true;
    feed.buffer[0] = 0xFF;
    feed.buffer[1] = JPEG_EOI;
    feed.manager.next_input_byte = feed.buffer;
    feed.manager.bytes_in_buffer = 2;
    return TRUE;
  }
  feed.offset += length;
  feed.manager.next_input_byte = feed.buffer;
  feed.manager.bytes_in_buffer = length;
  return TRUE;
}

void SkipFeed(j_decompress_ptr decoder, long count) {
  Feed &feed = FeedOf(decoder);
  if (count <= 0)
    return;
  const auto skip = static_cast<std::uint64_t>(count);
  if (skip <= feed.manager.bytes_in_buffer) {
    feed.manager.next_input_byte += skip;
    feed.manager.bytes_in_buffer -= skip;
    return;
  }
  feed.offset = std::min(feed.offset + (skip - feed.manager.bytes_in_buffer), feed.source->size());
  feed.manager.bytes_in_buffer = 0;
}

[[noreturn]] void Fail(j_common_ptr decoder) {
  std::longjmp(reinterpret_cast<Failure *>(decoder->err)->jump, 1);
}

// Warnings of broken coded data end the decode; notes on headers (an unknown JFIF version, an
// odd colour transform) do not.
void Note(j_common_ptr decoder, int level) {
  if (level >= 0)
    return;
  switch (decoder->err->msg_code) {
  case JWRN_EXTRANEOUS_DATA:
  case JWRN_HIT_MARKER:
  case JWRN_HUFF_BAD_CODE:
  case JWRN_JPEG_EOF:
  case JWRN_MUST_RESYNC:
  case JWRN_ARITH_BAD_CODE:
  case JWRN_BOGUS_PROGRESSION:
  case JWRN_TOO_MUCH_DATA:
  case JWRN_NOT_SEQUENTIAL:
    Fail(decoder);
  default:
    return;
  }
}

void Quiet(j_common_ptr) {}

// The decode itself, between the jump's mark and the decoder's end: nothing here has a
// destructor for the jump to skip.
JpegDecode::Result RunDecoder(j_decompress_ptr decoder, Failure &failure,
                              std::uint64_t &data_start) {
  if (setjmp(failure.jump) != 0)
    return JpegDecode::kBroken;
  jpeg_read_header(decoder, TRUE);
  data_start = Consumed(decoder);
  if (decoder->progressive_mode ||
      std::uint64_t{decoder->image_width} * decoder->image_height > kMaxJudgedPixels)
    return JpegDecode::kNotJudged;
  decoder->scale_num = 1;
  decoder->scale_denom = 8;
  decoder->dct_method = JDCT_IFAST;
  decoder->do_fancy_upsampling = FALSE;
  decoder->do_block_smoothing = FALSE;
  jpeg_start_decompress(decoder);
  JSAMPARRAY row = (*decoder->mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(decoder), JPOOL_IMAGE,
      std::max<JDIMENSION>(1, decoder->output_width * decoder->output_components), 1);
  while (decoder->output_scanline < decoder->output_height)
    jpeg_read_scanlines(decoder, row, 1);
  jpeg_finish_decompress(decoder);
  return FeedOf(decoder).ran_out ? JpegDecode::kBroken : JpegDecode::kWhole;
}

// A source cut to its first length bytes.
class CutSource final : public ByteSource {
public:
  CutSource(ByteSource &base, std::uint64_t length)
      : base_(base), size_(std::min(length, base.size())) {}
  std::uint64_t size() const override { return size_; }
  bool Read(std::uint64_t offset, std::span<std::byte> out) override {
    return offset <= size_ && out.size() <= size_ - offset && base_.Read(offset, out);
  }

private:
  ByteSource &base_;
  std::uint64_t size_;
};

// Whether a cluster may hold a sequential scan's coded data (from byte from on): every 0xFF is
// a stuffed zero, a restart marker, fill or the end marker (after which anything may follow),
// a cluster of one repeated byte is none, and a whole cluster without a single 0xFF is taken for
// something else (coded data has one in about every 256 bytes).
bool MayBeCodedData(const std::vector<std::byte> &cluster, std::size_t from) {
  if (from >= cluster.size())
    return true;
  if (std::all_of(cluster.begin() + static_cast<std::ptrdiff_t>(from), cluster.end(),
                  [&](std::byte b) { return b == cluster[from]; }))
    return false;
  bool seen_ff = false;
  for (std::size_t i = from; i + 1 < cluster.size(); ++i) {
    if (cluster[i] != std::byte{0xFF})
      continue;
    seen_ff = true;
    const auto next = static_cast<std::uint8_t>(cluster[i + 1]);
    if (next == JPEG_EOI)
      return true;
    if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7))
      return false;
  }
  return seen_ff || cluster.size() - from < kScreenedClusterBytes;
}

// The first byte of the coded data of a JPEG's first scan: past the segments up to SOS.
std::optional<std::uint64_t> FirstScanData(CarveReader &in) {
  for (std::uint64_t pos = 2;;) {
    const auto marker = in.Be16(pos);
    const auto length = in.Be16(pos + 2);
    if (!marker || !length || (*marker & 0xFF00) != 0xFF00 || *length < 2)
      return std::nullopt;
    pos += 2 + *length;
    if (*marker == 0xFFDA)
      return pos;
  }
}

// Whether every cluster of a contiguous JPEG of length bytes, from its first scan's data on,
// may be coded data: where a cluster of something else would show (clusters of 2 KiB and more),
// the decode is not needed to tell that the clusters belong together.
bool ClustersLookWhole(ByteSource &area, std::uint64_t cluster_bytes, std::uint64_t length) {
  if (cluster_bytes < kScreenedClusterBytes)
    return false;
  CarveReader in(area);
  const auto data = FirstScanData(in);
  if (!data || *data >= length)
    return false;
  std::vector<std::byte> cluster(cluster_bytes);
  for (std::uint64_t c = *data / cluster_bytes; c * cluster_bytes < length; ++c) {
    const std::uint64_t start = c * cluster_bytes;
    const std::uint64_t end = std::min(start + cluster_bytes, length);
    cluster.resize(end - start);
    const std::size_t from = c == *data / cluster_bytes ? *data % cluster_bytes : 0;
    if (!area.Read(start, cluster) || !MayBeCodedData(cluster, from))
      return false;
  }
  return true;
}

// The search for a JPEG's second piece after a broken decode of its clusters one after the
// other.
class PieceSearch {
public:
  PieceSearch(ByteSource &area, std::uint64_t cluster_bytes,
              const std::function<bool(std::uint64_t)> &usable)
      : area_(area), cluster_(cluster_bytes), clusters_(area.size() / cluster_bytes),
        usable_(usable) {}

  std::optional<JpegFind> Find(const JpegDecode &broken) {
    const std::uint64_t first_data = broken.data_start / cluster_;
    const std::uint64_t lowest =
        std::max<std::uint64_t>(1, (broken.data_start + cluster_ - 1) / cluster_);
    // The coded data breaks near where the decoder stopped (which it tells as of the start of
    // the block it was decoding, so a little late or early), and at the latest in the first
    // cluster that cannot be coded data.
    const std::uint64_t stopped = std::min(broken.end / cluster_, clusters_);
    std::uint64_t top = std::min((broken.end + kDecoderLagBytes) / cluster_, clusters_);
    for (std::uint64_t c = first_data; c < top; ++c)
      if (!Screened(c, c == first_data ? broken.data_start % cluster_ : 0)) {
        top = c;
        break;
      }
    const std::uint64_t bottom = std::min(top, stopped);
    for (std::uint64_t boundary = top + 1;
         boundary-- > lowest && boundary + kMaxJpegBackClusters >= bottom;)
      if (auto found = FindAfter(boundary))
        return found;
    return std::nullopt;
  }

private:
  bool Screened(std::uint64_t cluster, std::size_t from) {
    std::vector<std::byte> bytes(cluster_);
    return area_.Read(cluster * cluster_, bytes) && MayBeCodedData(bytes, from);
  }

  // The second piece when the first ends before cluster boundary.
  std::optional<JpegFind> FindAfter(std::uint64_t boundary) {
    const std::uint64_t last = std::min(clusters_, boundary + 1 + kMaxJpegGapClusters);
    for (std::uint64_t start = boundary + 1; start < last; ++start) {
      if (decodes_ >= kMaxJpegDecodes)
        return std::nullopt;
      if (!usable_(start) || !Screened(start, 0))
        continue;
      ++decodes_;
      PiecesSource joined(area_, cluster_, {{0, boundary}, {start, clusters_ - start}});
      CarveReader in(joined);
      const auto walked = JpegEnd(in);
      if (!walked)
        continue;
      CutSource cut(joined, walked->length);
      if (DecodeJpeg(cut).result != JpegDecode::kWhole)
        continue;
      const std::uint64_t head = boundary * cluster_;
      const std::uint64_t tail = (walked->length - head + cluster_ - 1) / cluster_;
      bool free = true;
      for (std::uint64_t c = start; c < start + tail && free; ++c)
        free = usable_(c);
      if (free)
        return JpegFind{walked->length, {{0, boundary}, {start, tail}}};
    }
    return std::nullopt;
  }

  ByteSource &area_;
  std::uint64_t cluster_;
  std::uint64_t clusters_;
  const std::function<bool(std::uint64_t)> &usable_;
  unsigned decodes_ = 0;
};

} // namespace

JpegDecode DecodeJpeg(ByteSource &source) {
  jpeg_decompress_struct decoder{};
  Failure failure{};
  decoder.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = Fail;
  failure.manager.emit_message = Note;
  failure.manager.output_message = Quiet;
  jpeg_create_decompress(&decoder);
  Feed feed{};
  feed.manager.init_source = StartFeed;
  feed.manager.fill_input_buffer = FillFeed;
  feed.manager.skip_input_data = SkipFeed;
  feed.manager.resync_to_restart = jpeg_resync_to_restart;
  feed.manager.term_source = EndFeed;
  feed.source = &source;
  decoder.src = &feed.manager;
  JpegDecode decode;
  decode.result = RunDecoder(&decoder, failure, decode.data_start);
  decode.end = Consumed(&decoder);
  jpeg_destroy_decompress(&decoder);
  return decode;
}

PiecesSource::PiecesSource(ByteSource &base, std::uint64_t cluster_bytes, std::vector<Piece> pieces)
    : base_(base), cluster_bytes_(cluster_bytes), pieces_(std::move(pieces)) {
  for (const Piece &piece : pieces_) {
    const std::uint64_t start = piece.first * cluster_bytes_;
    size_ +=
        start >= base_.size() ? 0 : std::min(piece.count * cluster_bytes_, base_.size() - start);
  }
}

bool PiecesSource::Read(std::uint64_t offset, std::span<std::byte> out) {
  if (offset > size_ || out.size() > size_ - offset)
    return false;
  std::uint64_t piece_start = 0; // offset of the current piece in this source
  for (const Piece &piece : pieces_) {
    if (out.empty())
      return true;
    const std::uint64_t length = piece.count * cluster_bytes_;
    if (offset < piece_start + length) {
      const std::uint64_t within = offset - piece_start;
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length - within));
      if (!base_.Read(piece.first * cluster_bytes_ + within, out.first(take)))
        return false;
      out = out.subspan(take);
      offset += take;
    }
    piece_start += length;
  }
  return out.empty();
}

std::optional<JpegFind> CarveJpeg(ByteSource &area, std::uint64_t cluster_bytes,
                                  const std::function<bool(std::uint64_t)> &usable) {
  CarveReader in(area);
  const auto walked = JpegEnd(in);
  if (walked && ClustersLookWhole(area, cluster_bytes, walked->length))
    return JpegFind{walked->length, {}};
  CutSource cut(area, walked ? walked->length : area.size());
  const JpegDecode decode = DecodeJpeg(cut);
  if (decode.result == JpegDecode::kNotJudged || (decode.result == JpegDecode::kWhole && walked))
    return walked ? std::optional(JpegFind{walked->length, {}}) : std::nullopt;
  if (decode.result == JpegDecode::kWhole)
    return JpegFind{decode.end, {}};
  if (cluster_bytes > 0)
    if (auto pieces = PieceSearch(area, cluster_bytes, usable).Find(decode))
      return pieces;
  return walked ? std::optional(JpegFind{walked->length, {}}) : std::nullopt;
}

} // namespace vantrel::carve
