#include "engine/disk_image.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>

#include "engine/conversions.h"
#include "engine/host.h"
#include "engine/records.h"
#include "engine/task_thread.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"
#include "platform/same_volume.h"

namespace vantrel {

// ---- The map -------------------------------------------------------------------------------

namespace {

constexpr const char *kMapTitle = "# Vantrel image map";

const char *StateName(MapState state) {
  switch (state) {
  case MapState::kUntried:
    return "untried";
  case MapState::kRetry:
    return "retry";
  case MapState::kCopied:
    return "copied";
  case MapState::kBad:
    return "bad";
  }
  return "untried";
}

std::optional<MapState> StateFromName(const std::string &name) {
  for (MapState state : {MapState::kUntried, MapState::kRetry, MapState::kCopied, MapState::kBad})
    if (name == StateName(state))
      return state;
  return std::nullopt;
}

} // namespace

ImageMap::ImageMap(std::uint64_t size) : size_(size) {
  if (size > 0)
    extents_.push_back({0, size, MapState::kUntried});
  bytes_in_[static_cast<std::size_t>(MapState::kUntried)] = size;
}

// Only the extents the range touches and their neighbours are replaced: a failing disk's map
// holds thousands of extents, and its copy marks each sector it reads again.
void ImageMap::Mark(std::uint64_t start, std::uint64_t length, MapState state) {
  const std::uint64_t end = std::min(size_, start + length);
  if (start >= end)
    return;
  // The extents that overlap [start, end): the extents cover the source in order.
  const auto first = std::upper_bound(
      extents_.begin(), extents_.end(), start,
      [](std::uint64_t at, const MapExtent &extent) { return at < extent.start + extent.length; });
  const auto last =
      std::lower_bound(first, extents_.end(), end,
                       [](const MapExtent &extent, std::uint64_t at) { return extent.start < at; });
  std::vector<MapExtent> marked;
  auto append = [&marked](MapExtent extent) {
    if (extent.length == 0)
      return;
    if (!marked.empty() && marked.back().state == extent.state &&
        marked.back().start + marked.back().length == extent.start) {
      marked.back().length += extent.length;
      return;
    }
    marked.push_back(extent);
  };
  // The neighbours take part, so that the new extent joins them when their state is its own.
  const auto from = first == extents_.begin() ? first : std::prev(first);
  const auto to = last == extents_.end() ? last : std::next(last);
  if (from != first)
    append(*from);
  append({first->start, start - first->start, first->state});
  append({start, end - start, state});
  const MapExtent &back = *std::prev(last);
  append({end, back.start + back.length - end, back.state});
  if (to != last)
    append(*last);
  for (auto extent = first; extent != last; ++extent)
    bytes_in_[static_cast<std::size_t>(extent->state)] -= extent->length;
  bytes_in_[static_cast<std::size_t>(state)] += end - start;
  bytes_in_[static_cast<std::size_t>(first->state)] += start - first->start;
  bytes_in_[static_cast<std::size_t>(back.state)] += back.start + back.length - end;
  // The same count of extents (a sector marked next to the last one) is written over in place.
  if (marked.size() == static_cast<std::size_t>(to - from)) {
    std::copy(marked.begin(), marked.end(), from);
    return;
  }
  const auto at = extents_.erase(from, to);
  extents_.insert(at, marked.begin(), marked.end());
}

std::uint64_t ImageMap::BytesIn(MapState state) const {
  return bytes_in_[static_cast<std::size_t>(state)];
}

std::vector<MapExtent> ImageMap::ExtentsIn(MapState state) const {
  std::vector<MapExtent> found;
  for (const MapExtent &extent : extents_)
    if (extent.state == state)
      found.push_back(extent);
  return found;
}

std::string ImageMap::Text(const std::string &source) const {
  std::ostringstream text;
  text << kMapTitle << "\n# source: " << source << "\n# start length state (bytes)\nsize " << size_
       << '\n';
  for (const MapExtent &extent : extents_)
    text << extent.start << ' ' << extent.length << ' ' << StateName(extent.state) << '\n';
  return text.str();
}

std::optional<ImageMap> ImageMap::Parse(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMapTitle)
    return std::nullopt;
  std::optional<ImageMap> map;
  std::uint64_t covered = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#')
      continue;
    std::istringstream fields(line);
    if (!map) {
      std::string word;
      std::uint64_t size = 0;
      if (!(fields >> word >> size) || word != "size")
        return std::nullopt;
      map.emplace(size);
      continue;
    }
    MapExtent extent;
    std::string state;
    if (!(fields >> extent.start >> extent.length >> state) || extent.start != covered)
      return std::nullopt;
    const auto known = StateFromName(state);
    if (!known || extent.length > map->Size() - covered)
      return std::nullopt;
    map->Mark(extent.start, extent.length, *known);
    covered += extent.length;
  }
  if (!map || covered != map->Size())
    return std::nullopt;
  return map;
}

// ---- The copy ------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// The read sizes of the passes that come back to failed ranges.
constexpr std::uint64_t kRetryPieces[] = {64 * 1024, 4096, kImageSector};
// How often the map is written while the copy runs.
constexpr auto kMapInterval = std::chrono::seconds(2);

std::string Hex(const unsigned char *bytes, unsigned length) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

bool ReadWholeFile(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

// Zeroed bytes whose start lies on a page, as writes that bypass the page cache need.
class AlignedBytes {
public:
  static constexpr std::size_t kAlignment = 4096;

  AlignedBytes() = default;
  explicit AlignedBytes(std::size_t size)
      : bytes_(static_cast<std::byte *>(
            std::aligned_alloc(kAlignment, (size + kAlignment - 1) / kAlignment * kAlignment))) {
    if (!bytes_)
      throw std::bad_alloc();
    std::memset(bytes_.get(), 0, size);
  }
  std::byte *data() const { return bytes_.get(); }

private:
  struct Free {
    void operator()(std::byte *bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::byte[], Free> bytes_;
};

// The image's hash and its writes, each taken in order on a thread of its own from the buffers
// the copy reads into: the copy hands a buffer's bytes over and goes on reading into the next
// buffer, and gets the buffer back once it is hashed and written. So the source is read while
// the image is written (a write past the page cache waits for the disk). Where no thread can
// be started, bytes are hashed and written as handed over.
class CopyPipe {
public:
  static constexpr std::size_t kBuffers = 8;

  CopyPipe(EVP_MD_CTX *hash, std::size_t buffer_bytes) : hash_(hash) {
    for (AlignedBytes &buffer : buffers_) {
      buffer = AlignedBytes(buffer_bytes);
      free_.push_back(buffer.data());
    }
  }

  // A buffer of buffer_bytes that nothing handed over uses, once there is one.
  std::byte *Take() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return !free_.empty(); });
    std::byte *buffer = free_.back();
    free_.pop_back();
    return buffer;
  }
  // Adds length bytes to the hash, after those handed over before; they must stay untouched
  // until the buffer they lie in comes back.
  void Hash(const std::byte *bytes, std::size_t length) {
    hasher_.Run([this, bytes, length] { EVP_DigestUpdate(hash_, bytes, length); });
  }
  // Runs write after the writes handed over before it; the bytes it writes must stay untouched
  // until the buffer they lie in comes back.
  void Write(std::function<void()> write) { writer_.Run(std::move(write)); }
  // Gives a buffer taken back, once the bytes of it handed over are hashed and written: the
  // hasher, past its bytes, hands the return to the writer, behind their writes.
  void GiveBack(std::byte *buffer) {
    hasher_.Run([this, buffer] {
      writer_.Run([this, buffer] {
        {
          const std::lock_guard lock(mutex_);
          free_.push_back(buffer);
        }
        returned_.notify_all();
      });
    });
  }
  // Waits until everything handed over is hashed and written.
  void Drain() {
    hasher_.Run([] {}).wait();
    writer_.Run([] {}).wait();
  }

private:
  EVP_MD_CTX *hash_;
  AlignedBytes buffers_[kBuffers];
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::byte *> free_;
  TaskThread writer_;
  TaskThread hasher_; // last: it goes first, handing the writer what it still had to
};

class Copier {
public:
  Copier(VolumeSource &source, const ImagingOptions &options)
      : source_(source), options_(options), map_(source.Size()),
        hash_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}
  ~Copier() {
    pipe_.reset(); // before the hash, the image and the zeros it may still be working on
    if (out_ >= 0)
      ::close(out_);
    if (direct_ >= 0)
      ::close(direct_);
  }
  Copier(const Copier &) = delete;
  Copier &operator=(const Copier &) = delete;

  ImagingResult Run();

private:
  bool Prepare(ImagingResult &result);
  bool FirstPass();
  bool RetryPass(std::uint64_t piece);
  // Reads [position, position + length) and records what came of it; false when the output
  // could not be written (the copy cannot go on).
  bool CopyPiece(std::uint64_t position, std::uint64_t length, bool last_chance);
  // Hands length bytes at position of the image to the writer, and those that follow the ones
  // hashed so far to the hash; they must stay untouched until both have them. False when a
  // write handed over before failed.
  bool Put(std::uint64_t position, const std::byte *bytes, std::uint64_t length);
  // Writes the bytes on the writer's thread; a failure is kept for WaitForWrites.
  void Write(std::uint64_t position, const std::byte *bytes, std::uint64_t length);
  // Waits until the writes handed over are done. False when one failed: the copy cannot go on,
  // and what it was to write is marked untried again, the map having called it copied.
  bool WaitForWrites();
  std::uint64_t FirstPassPiece() const { return std::max(options_.block, kImageSector); }
  // Gives an image file the source's size, whatever the passes left unwritten (its end, when
  // stopped). The file is sized after the copy, not before: pages written past its end are
  // written faster than pages that fall into a hole inside it.
  bool SizeImage();
  void Reported(std::uint64_t piece);
  bool SaveMap(bool now);
  bool FinishHash(std::string &hex);

  VolumeSource &source_;
  const ImagingOptions &options_;
  ImageMap map_;
  int out_ = -1;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash_;
  std::unique_ptr<CopyPipe> pipe_;
  // The image opened to bypass the page cache, where its file system lets it; the writer's.
  int direct_ = -1;
  AlignedBytes zeros_;       // what an unreadable piece is written as
  std::uint64_t hashed_ = 0; // the image's bytes before this are handed to the hash
  std::string error_;
  std::mutex failed_mutex_; // over the writer's failures
  std::vector<MapExtent> failed_writes_;
  std::string write_error_;
  std::atomic<bool> write_failed_{false};
  Clock::time_point started_ = Clock::now();
  Clock::time_point map_saved_ = Clock::now();
  std::uint64_t done_at_start_ = 0;
};

bool Copier::Prepare(ImagingResult &result) {
  if (!hash_ || EVP_DigestInit_ex(hash_.get(), EVP_sha256(), nullptr) != 1) {
    error_ = "SHA-256 is not available";
    return false;
  }
  std::string text;
  std::error_code missing;
  // A map without its image is of no use: the copy starts afresh.
  const bool image_exists = std::filesystem::exists(options_.out, missing);
  if (!options_.map.empty() && image_exists && ReadWholeFile(options_.map, text)) {
    auto earlier = ImageMap::Parse(text);
    if (!earlier || earlier->Size() != map_.Size()) {
      error_ = LangText(msg::kImageMapMismatch) + options_.map;
      return false;
    }
    map_ = std::move(*earlier);
    result.resumed = true;
  }
  out_ = ::open(options_.out.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  struct stat info {};
  if (out_ < 0 || ::fstat(out_, &info) != 0) {
    error_ = options_.out + ": " + std::strerror(errno);
    return false;
  }
  if (!result.resumed && S_ISREG(info.st_mode) && ::ftruncate(out_, 0) != 0) {
    error_ = options_.out + ": " + std::strerror(errno);
    return false;
  }
  // Room for the pieces of every pass.
  const auto piece = static_cast<std::size_t>(std::max(FirstPassPiece(), kRetryPieces[0]));
  pipe_ = std::make_unique<CopyPipe>(hash_.get(), piece);
  zeros_ = AlignedBytes(piece);
  // An image is written once and not read again here: writing it past the page cache keeps the
  // system from copying every byte into pages it would then have to write out and evict.
  direct_ = ::open(options_.out.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
  done_at_start_ = map_.BytesIn(MapState::kCopied) + map_.BytesIn(MapState::kBad);
  return true;
}

bool Copier::SizeImage() {
  struct stat info {};
  if (::fstat(out_, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) == map_.Size())
    return true;
  if (::ftruncate(out_, static_cast<off_t>(map_.Size())) == 0)
    return true;
  if (error_.empty())
    error_ = options_.out + ": " + std::strerror(errno);
  return false;
}

bool WholePages(std::uint64_t position, const std::byte *bytes, std::uint64_t length) {
  constexpr std::uint64_t kPage = AlignedBytes::kAlignment;
  return position % kPage == 0 && length % kPage == 0 &&
         reinterpret_cast<std::uintptr_t>(bytes) % kPage == 0;
}

bool Copier::Put(std::uint64_t position, const std::byte *bytes, std::uint64_t length) {
  pipe_->Write([this, position, bytes, length] { Write(position, bytes, length); });
  if (position == hashed_) {
    pipe_->Hash(bytes, static_cast<std::size_t>(length));
    hashed_ += length;
  }
  return !write_failed_.load();
}

void Copier::Write(std::uint64_t position, const std::byte *bytes, std::uint64_t length) {
  std::uint64_t put = 0;
  bool buffered = false;
  while (put < length) {
    const bool direct = direct_ >= 0 && WholePages(position + put, bytes + put, length - put);
    const ssize_t wrote = ::pwrite(direct ? direct_ : out_, bytes + put, length - put,
                                   static_cast<off_t>(position + put));
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote < 0 && direct && errno == EINVAL) { // the file system takes no direct writes
      ::close(direct_);
      direct_ = -1;
      continue;
    }
    buffered = buffered || !direct;
    if (wrote <= 0) {
      const std::lock_guard lock(failed_mutex_);
      if (write_error_.empty())
        write_error_ = options_.out + ": " + std::strerror(wrote < 0 ? errno : ENOSPC);
      failed_writes_.push_back({position, length, MapState::kUntried});
      write_failed_ = true;
      return;
    }
    put += static_cast<std::uint64_t>(wrote);
  }
  // The system starts writing a piece that went through the page cache out now rather than
  // when its memory runs short or the final sync comes: the disk writes while the next pieces
  // are read.
  if (buffered)
    static_cast<void>(::sync_file_range(out_, static_cast<off_t>(position),
                                        static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE));
}

bool Copier::WaitForWrites() {
  pipe_->Drain();
  if (!write_failed_)
    return true;
  const std::lock_guard lock(failed_mutex_);
  for (const MapExtent &failed : failed_writes_)
    map_.Mark(failed.start, failed.length, MapState::kUntried);
  failed_writes_.clear();
  if (error_.empty())
    error_ = write_error_;
  return false;
}

bool Copier::CopyPiece(std::uint64_t position, std::uint64_t length, bool last_chance) {
  std::byte *const buffer = pipe_->Take();
  const std::int64_t got = source_.ReadAt(position, std::span(buffer, length));
  std::uint64_t kept = length;
  if (got != static_cast<std::int64_t>(length)) // whole sectors before a failure are kept
    kept = got > 0 ? static_cast<std::uint64_t>(got) / kImageSector * kImageSector : 0;
  const bool written = kept == 0 || Put(position, buffer, kept);
  pipe_->GiveBack(buffer);
  if (!written)
    return false;
  if (kept > 0)
    map_.Mark(position, kept, MapState::kCopied);
  if (kept == length)
    return true;
  if (!last_chance) {
    map_.Mark(position + kept, length - kept, MapState::kRetry);
    return true;
  }
  if (!Put(position + kept, zeros_.data(), length - kept))
    return false;
  map_.Mark(position + kept, length - kept, MapState::kBad);
  return true;
}

void Copier::Reported(std::uint64_t piece) {
  CurrentHost().pump();
  if (!options_.progress)
    return;
  ImagingProgress progress;
  progress.total = map_.Size();
  progress.bad = map_.BytesIn(MapState::kBad);
  progress.done = map_.BytesIn(MapState::kCopied) + progress.bad;
  progress.piece = piece;
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  if (seconds > 0 && progress.done > done_at_start_) {
    progress.bytes_per_second = static_cast<double>(progress.done - done_at_start_) / seconds;
    progress.seconds_left =
        static_cast<double>(progress.total - progress.done) / progress.bytes_per_second;
  }
  options_.progress(progress);
}

bool Copier::SaveMap(bool now) {
  if (options_.map.empty() || (!now && Clock::now() - map_saved_ < kMapInterval))
    return true;
  map_saved_ = Clock::now();
  // Only what is written counts as copied; a write that failed ends the copy after this save.
  const bool written = WaitForWrites();
  // The saves along the way keep what is copied for a copy that is stopped or whose program
  // ends (the system still holds the written data); syncing the image at each of them would
  // cost more than the copy. The last save, after the image is synced, survives the system too.
  if (now)
    ::fdatasync(out_);
  const std::string partial = options_.map + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << map_.Text(options_.source_name);
    if (!out.flush()) {
      error_ = options_.map + ": " + std::strerror(errno);
      return false;
    }
  }
  std::error_code failure;
  std::filesystem::rename(partial, options_.map, failure);
  if (failure) {
    error_ = options_.map + ": " + failure.message();
    return false;
  }
  return written;
}

bool Copier::FirstPass() {
  const std::uint64_t block = FirstPassPiece();
  for (const MapExtent &extent : map_.ExtentsIn(MapState::kUntried)) {
    const std::uint64_t end = extent.start + extent.length;
    for (std::uint64_t at = extent.start; at < end && !StopRequested;) {
      const std::uint64_t next = std::min(end, (at / block + 1) * block);
      if (!CopyPiece(at, next - at, false) || !SaveMap(false))
        return false;
      Reported(block);
      at = next;
    }
  }
  return true;
}

bool Copier::RetryPass(std::uint64_t piece) {
  const bool last_chance = piece <= kImageSector;
  for (const MapExtent &extent : map_.ExtentsIn(MapState::kRetry)) {
    const std::uint64_t end = extent.start + extent.length;
    for (std::uint64_t at = extent.start; at < end && !StopRequested;) {
      const std::uint64_t next = std::min(end, (at / piece + 1) * piece);
      if (!CopyPiece(at, next - at, last_chance) || !SaveMap(false))
        return false;
      Reported(piece);
      at = next;
    }
  }
  return true;
}

bool Copier::FinishHash(std::string &hex) {
  pipe_->Drain();
  std::vector<std::byte> chunk(1 << 20);
  while (hashed_ < map_.Size()) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), map_.Size() - hashed_));
    const ssize_t got = ::pread(out_, chunk.data(), wanted, static_cast<off_t>(hashed_));
    if (got <= 0) {
      error_ = options_.out + ": " + std::strerror(got < 0 ? errno : EIO);
      return false;
    }
    EVP_DigestUpdate(hash_.get(), chunk.data(), static_cast<std::size_t>(got));
    hashed_ += static_cast<std::uint64_t>(got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(hash_.get(), digest, &length);
  hex = Hex(digest, length);
  return true;
}

ImagingResult Copier::Run() {
  ImagingResult result;
  result.size = map_.Size();
  if (!Prepare(result)) {
    result.error = error_;
    return result;
  }
  bool going = FirstPass();
  for (std::uint64_t piece : kRetryPieces)
    going = going && !StopRequested && RetryPass(piece);
  going = WaitForWrites() && going;
  going = SizeImage() && going;
  going = SaveMap(true) && going;
  result.bad = map_.ExtentsIn(MapState::kBad);
  result.complete = going && !StopRequested &&
                    map_.BytesIn(MapState::kCopied) + map_.BytesIn(MapState::kBad) == map_.Size();
  if (result.complete && !FinishHash(result.sha256))
    result.complete = false;
  result.error = error_;
  return result;
}

} // namespace

ImagingResult CopyVolumeImage(VolumeSource &source, const ImagingOptions &options) {
  Copier copier(source, options);
  return copier.Run();
}

std::optional<std::string> ImageTargetRefusal(const VolumeLocation &where, const std::string &out,
                                              const std::string &map) {
  namespace fs = std::filesystem;
  ImageIdentity identity;
  int error = 0;
  std::vector<std::string> source_files{where.source};
  if (IdentifyImage(where.source, identity, error)) {
    source_files.push_back(identity.first);
    source_files.insert(source_files.end(), identity.segments.begin(), identity.segments.end());
  }
  for (const std::string &target : {out, map}) {
    if (target.empty())
      continue;
    std::error_code failure;
    for (const std::string &file : source_files)
      if (fs::equivalent(target, file, failure))
        return LangText(msg::kImageOnSource) + target;
    const fs::path folder = fs::absolute(target, failure).parent_path();
    if (FolderLiesOnVolume(folder.string(), where))
      return LangText(msg::kImageOnSource) + target;
  }
  return std::nullopt;
}

std::string ImagingProgressText(const ImagingProgress &progress) {
  std::string line = FormatSize(static_cast<std::int64_t>(progress.done));
  line.append(" / ").append(FormatSize(static_cast<std::int64_t>(progress.total)));
  if (progress.bytes_per_second > 0) {
    line.append("  ")
        .append(FormatSize(static_cast<std::int64_t>(progress.bytes_per_second)))
        .append("/s  ")
        .append(LangText(msg::kImageRemaining))
        .append(FormatDuration(progress.seconds_left));
  }
  if (progress.bad > 0)
    line.append(" ")
        .append(LangText(msg::kImageBadSectors))
        .append(std::to_string(progress.bad / kImageSector));
  return line;
}

std::string FormatDuration(double seconds) {
  const auto whole = static_cast<long long>(std::max(0.0, seconds) + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

} // namespace vantrel
