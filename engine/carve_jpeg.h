#pragma once
// JPEG carving checked by decoding: a JPEG whose clusters do not decode one after the other is
// looked for in two pieces, the second found past the clusters of whatever lies between them.
// The decoder is libjpeg-turbo's; a result is only taken when it decodes to its end.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/carve_source.h"

namespace vantrel::carve {

// A run of clusters, counted from the cluster the file starts in.
struct Piece {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool operator==(const Piece &) const = default;
};

// How a JPEG decodes from the start of a source: whole (every scan to EOI without a warning,
// ending at end), broken (the decoder gave up or warned, having read up to end), or not judged
// (a progressive or very large picture, whose decode the carver does not pay for).
struct JpegDecode {
  enum Result { kWhole, kBroken, kNotJudged } result = kNotJudged;
  std::uint64_t end = 0;
  std::uint64_t data_start = 0; // the first byte of the first scan's coded data
};
JpegDecode DecodeJpeg(ByteSource &source);

// Limits of the search for a JPEG's second piece.
inline constexpr std::uint64_t kMaxJpegGapClusters = 4096;
inline constexpr unsigned kMaxJpegBackClusters = 3;
inline constexpr unsigned kMaxJpegDecodes = 48;

// A JPEG found from the start of area (a volume's clusters from the file's first one on):
// its length and, when its clusters are not contiguous, its pieces.
struct JpegFind {
  std::uint64_t length = 0;
  std::vector<Piece> pieces; // empty: the clusters from the first one on
};

// The JPEG at area's start: contiguous when its structure ends and it decodes so (or cannot be
// judged, or its clusters of 2 KiB or more all look like its coded data), else in two pieces when a
// second piece is found among the clusters usable tells (free, claimed by no other file) that makes
// it decode to its end, else contiguous as its structure ends; none when nothing is found.
std::optional<JpegFind> CarveJpeg(ByteSource &area, std::uint64_t cluster_bytes,
                                  const std::function<bool(std::uint64_t)> &usable);

// Reads the pieces of another source (whole clusters of cluster_bytes) one after the other.
class PiecesSource final : public ByteSource {
public:
  PiecesSource(ByteSource &base, std::uint64_t cluster_bytes, std::vector<Piece> pieces);
  std::uint64_t size() const override { return size_; }
  bool Read(std::uint64_t offset, std::span<std::byte> out) override;

private:
  ByteSource &base_;
  std::uint64_t cluster_bytes_;
  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
};

} // namespace vantrel::carve
