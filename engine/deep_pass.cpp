#include "engine/deep_pass.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include "engine/host.h"
#include "engine/records.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/letter_table.h"
#include "platform/volume_source.h"

namespace vantrel {

namespace {

constexpr int kPercent = 100;
constexpr std::size_t kPage = 4096;

// Shows how far the pass is and how long it will take still, from its speed so far.
class PassProgress {
public:
  explicit PassProgress(std::uint64_t total) : total_(total), started_(Clock::now()) {}

  ~PassProgress() { CurrentHost().set_time_left(std::nullopt); }

  void Show(std::uint64_t done) {
    Host &host = CurrentHost();
    host.set_progress(
        static_cast<int>(total_ == 0 ? kPercent
                                     : std::min<std::uint64_t>(done * kPercent / total_, kPercent)),
        kPercent);
    host.set_file_count_panel(LangText(msg::kFileCount) + std::to_string(FoundFiles.Count()));
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    if (done > 0 && done < total_) {
      const double left = elapsed * static_cast<double>(total_ - done) / static_cast<double>(done);
      host.set_time_left(static_cast<std::uint64_t>(left + 0.5));
    } else {
      host.set_time_left(std::nullopt);
    }
  }

private:
  using Clock = std::chrono::steady_clock;
  std::uint64_t total_;
  Clock::time_point started_;
};

void VisitPiece(std::uint64_t position, std::span<const std::byte> bytes,
                std::span<PieceVisitor *const> visitors, PassResult &result) {
  result.bytes_read += bytes.size();
  for (PieceVisitor *visitor : visitors)
    visitor->Visit(position, bytes);
}

// A piece the source could not read whole (a bad sector in it fails the whole read): read
// again unit by unit, each run of readable units visited as a piece of its own. An unreadable
// unit is passed over: the rest of the volume may still be read.
void VisitReadableUnits(VolumeSource &source, std::uint64_t position, std::span<std::byte> piece,
                        std::uint64_t unit_bytes, std::span<PieceVisitor *const> visitors,
                        PassResult &result) {
  std::size_t run = 0; // where the run of readable units started
  for (std::size_t at = 0; at < piece.size(); at += unit_bytes) {
    const std::size_t n = std::min<std::size_t>(unit_bytes, piece.size() - at);
    if (source.ReadAt(position + at, piece.subspan(at, n)) == static_cast<std::int64_t>(n))
      continue;
    if (at > run)
      VisitPiece(position + run, piece.subspan(run, at - run), visitors, result);
    run = at + n;
  }
  if (piece.size() > run)
    VisitPiece(position + run, piece.subspan(run), visitors, result);
}

} // namespace

std::string RemainingTimeText(std::uint64_t seconds) {
  const auto two = [](std::uint64_t n) {
    return std::string(n < 10 ? "0" : "").append(std::to_string(n));
  };
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds / 60 % 60;
  if (hours > 0)
    return std::to_string(hours)
        .append(":")
        .append(two(minutes))
        .append(":")
        .append(two(seconds % 60));
  return std::to_string(minutes).append(":").append(two(seconds % 60));
}

void UnitVisitor::Visit(std::uint64_t position, std::span<const std::byte> bytes) {
  if (unit_bytes_ == 0 || position < start_)
    return;
  const std::uint64_t first = (position - start_) / unit_bytes_;
  for (std::uint64_t at = 0; at + unit_bytes_ <= bytes.size(); at += unit_bytes_)
    Unit(first_number_ + first + at / unit_bytes_, bytes.subspan(at, unit_bytes_));
}

PassResult ReadVolumeOnce(char letter, std::uint64_t begin, std::uint64_t end,
                          std::uint64_t unit_bytes, std::span<PieceVisitor *const> visitors,
                          std::uint64_t piece_bytes) {
  PassResult result;
  const LetterEntry *entry = FindLetter(letter);
  int error = 0;
  const auto source = entry ? OpenVolumeSource(entry->where, false, error) : nullptr;
  if (!source || unit_bytes == 0)
    return result;
  result.opened = true;
  end = std::min<std::uint64_t>(end, source->Size());
  const std::uint64_t piece = std::max(unit_bytes, piece_bytes - piece_bytes % unit_bytes);
  // Page-aligned: the copy out of the page cache into an unaligned buffer runs at a fraction of
  // the speed on some machines.
  struct PageFree {
    void operator()(std::byte *bytes) const { ::operator delete[](bytes, std::align_val_t{kPage}); }
  };
  const std::unique_ptr<std::byte[], PageFree> buffer(static_cast<std::byte *>(
      ::operator new[](static_cast<std::size_t>(piece), std::align_val_t{kPage})));
  PassProgress progress(end > begin ? end - begin : 0);
  Host &host = CurrentHost();
  for (std::uint64_t position = begin; position < end; position += piece) {
    host.pump();
    if (StopRequested) {
      result.stopped = true;
      break;
    }
    const std::uint64_t wanted = std::min(piece, end - position);
    const std::span<std::byte> bytes(buffer.get(), static_cast<std::size_t>(wanted));
    if (source->ReadAt(position, bytes) == static_cast<std::int64_t>(wanted))
      VisitPiece(position, bytes, visitors, result);
    else
      VisitReadableUnits(*source, position, bytes, unit_bytes, visitors, result);
    progress.Show(position + wanted - begin);
  }
  return result;
}

} // namespace vantrel
