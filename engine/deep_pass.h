#pragma once
// The deep scan's one sequential pass over a volume: the bytes from a start to an end position
// are read once, in large pieces, and each piece is handed to every visitor. The pass shows
// its progress and the time it expects to need still, ends at Stop, and never writes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vantrel {

// Bytes the deep pass reads at a time (rounded down to the visitors' unit).
inline constexpr std::uint64_t kDeepPieceBytes = 8u << 20;

// What looks at the pieces of the pass. A visitor keeps what it finds; the pass keeps nothing.
class PieceVisitor {
public:
  virtual ~PieceVisitor() = default;
  // bytes hold the volume from byte position on; a piece is shorter only where the volume ends
  // or a read failed.
  virtual void Visit(std::uint64_t position, std::span<const std::byte> bytes) = 0;
};

// A visitor of fixed-size units (clusters, file records): each piece is cut into whole units,
// numbered from the unit at the pass's start position. Pieces are read in multiples of the unit,
// so a unit never spans two pieces.
class UnitVisitor : public PieceVisitor {
public:
  UnitVisitor(std::uint64_t start, std::uint64_t unit_bytes, std::uint64_t first_number)
      : start_(start), unit_bytes_(unit_bytes), first_number_(first_number) {}
  void Visit(std::uint64_t position, std::span<const std::byte> bytes) final;
  std::uint64_t UnitBytes() const { return unit_bytes_; }

protected:
  // One unit: its number and bytes.
  virtual void Unit(std::uint64_t number, std::span<const std::byte> bytes) = 0;

private:
  std::uint64_t start_;
  std::uint64_t unit_bytes_;
  std::uint64_t first_number_;
};

// How the pass ended.
struct PassResult {
  bool opened = false;  // the volume could be read at all
  bool stopped = false; // Stop ended it early
  std::uint64_t bytes_read = 0;
};

// Reads bytes [begin, end) of the drive with this letter once, in pieces of about piece_bytes
// (a multiple of unit_bytes, which begin must start), and hands each piece to every visitor in
// order. Progress goes to the progress bar with the time still needed beside it, and the
// file-count panel shows the catalogue's count.
PassResult ReadVolumeOnce(char letter, std::uint64_t begin, std::uint64_t end,
                          std::uint64_t unit_bytes, std::span<PieceVisitor *const> visitors,
                          std::uint64_t piece_bytes = kDeepPieceBytes);

// "m:ss" (or "h:mm:ss") of a number of seconds.
std::string RemainingTimeText(std::uint64_t seconds);

} // namespace vantrel
