#include "engine/restore_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "engine/data_sink.h"
#include "engine/host.h"
#include "engine/undelete_unit.h"
#include "i18n/lang_text.h"
#include "i18n/message_ids.h"

namespace vantrel {

namespace {

// Files up to this size are read into memory and left to the writers; larger ones are written
// as they are read.
constexpr std::int64_t kHeldFileBytes = std::int64_t{1} << 20;
// The data waiting for the writers at most: the reading waits when it would hold more.
constexpr std::size_t kMostHeldBytes = std::size_t{64} << 20;
// The files a writer takes from the queue at once, at most.
constexpr std::size_t kWriterBatch = 64;

// As many writers as cores, and at least two: more of them only contend for the folder they
// create in, and take the cores from the reading.
unsigned WriterCount() { return std::clamp(std::thread::hardware_concurrency(), 2U, 8U); }

// A file's data read into memory, for a writer to create the file and write it.
struct HeldFile {
  std::string path;
  std::vector<std::byte> data;
  std::optional<FileOwner> owner;
  bool complete = false;
  bool stopped = false; // a stop was requested when the data was read
  int stop_kind = kWarning;
  // The writer's result, read once done is set.
  std::string create_error;
  int write_error = 0;
  std::atomic<bool> done = false; // set last, once the results above are in place
};

// Creates and writes a held file; a file that could not be written whole is removed.
void WriteHeldFile(HeldFile &file) {
  const int fd = CreateDestinationFile(file.path, file.owner, file.create_error);
  if (fd < 0)
    return;
  FileSink sink(fd);
  if (!sink.WriteAt(file.data, 0))
    file.write_error = errno != 0 ? errno : EIO;
  ::close(fd);
  if (file.write_error != 0) {
    std::error_code ignored;
    std::filesystem::remove(file.path, ignored);
  }
}

struct LogLine {
  std::string text;
  int kind = kPlain;
  bool show = false;
};

// A file given to the run, until it is told.
struct GivenFile {
  RestoreRun::Done done;
  std::vector<LogLine> lines; // logged while the file was read, held back
  RestoreOutcome outcome = RestoreOutcome::kNotRestored;
  std::shared_ptr<HeldFile> held; // none when the file was dealt with where it was read
};

} // namespace

// The writer threads, and the host that holds a file's log lines back until its turn. Only
// the queue, the paths being written and the held bytes are shared with the writers.
struct RestoreRun::Writers final : Host {
  Host *outer = nullptr;          // the host the lines go to
  std::optional<FileOwner> owner; // of the files the run creates
  Host *previous = nullptr;       // the host installed before the run
  bool holding = false;
  std::deque<GivenFile> given;

  std::mutex mutex;
  std::condition_variable work;     // a file was queued, or the run closes
  std::condition_variable finished; // a writer finished a file
  std::deque<std::shared_ptr<HeldFile>> queue;
  std::unordered_multiset<std::string> writing; // paths queued and not yet written
  // The data of files written, left for the reading thread to free: it took the memory, and
  // a writer freeing it would contend with the reading for the allocator's lock.
  std::vector<std::vector<std::byte>> spent;
  std::size_t held_bytes = 0; // queued, being written, or spent and not yet freed
  bool closing = false;
  std::vector<std::thread> threads;

  void out_text(const std::string &text, int kind, bool show) override {
    if (holding)
      given.back().lines.push_back({text, kind, show});
    else
      outer->out_text(text, kind, show);
  }
  void show_box(const std::string &text, int kind) override { outer->show_box(text, kind); }
  bool confirm(const std::string &text) override { return outer->confirm(text); }
  void set_file_count_panel(const std::string &text) override { outer->set_file_count_panel(text); }
  void set_progress(int position, int maximum) override { outer->set_progress(position, maximum); }
  void set_time_left(std::optional<std::uint64_t> seconds) override {
    outer->set_time_left(seconds);
  }
  void pump() override { outer->pump(); }

  // The files at the front of the queue that go to the same folder as the first, up to
  // kWriterBatch. Creating a file locks its folder: writers that take whole folders at a time
  // seldom wait for one another.
  std::size_t FilesOfOneFolder() const {
    const std::string &first = queue.front()->path;
    const std::string_view folder(first.data(), first.rfind('/') + 1);
    std::size_t n = 1;
    while (n < queue.size() && n < kWriterBatch && queue[n]->path.starts_with(folder) &&
           queue[n]->path.find('/', folder.size()) == std::string::npos)
      ++n;
    return n;
  }

  // Takes the queued files of a folder at a time, so that a long queue costs one hand-over of
  // the lock per many files rather than two per file.
  void Write() {
    std::vector<std::shared_ptr<HeldFile>> batch;
    for (;;) {
      bool more = false;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [this] { return closing || !queue.empty(); });
        if (queue.empty())
          return;
        const std::size_t n = FilesOfOneFolder();
        batch.assign(std::make_move_iterator(queue.begin()),
                     std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(n)));
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        more = !queue.empty();
      }
      // Writers wake one another while files wait, so that the reading thread wakes one only
      // when the queue was empty.
      if (more)
        work.notify_one();
      for (const std::shared_ptr<HeldFile> &file : batch)
        WriteHeldFile(*file);
      {
        std::lock_guard lock(mutex);
        for (const std::shared_ptr<HeldFile> &file : batch) {
          spent.push_back(std::move(file->data));
          writing.erase(writing.find(file->path));
          file->done.store(true, std::memory_order_release);
        }
      }
      batch.clear();
      finished.notify_all();
    }
  }

  void Hand(std::shared_ptr<HeldFile> file) {
    const std::size_t bytes = file->data.size();
    bool was_empty = false;
    {
      std::unique_lock lock(mutex);
      for (;;) {
        FreeSpent(lock);
        if (writing.count(file->path) == 0 &&
            (held_bytes == 0 || held_bytes + bytes <= kMostHeldBytes))
          break;
        finished.wait(lock);
      }
      held_bytes += bytes;
      writing.insert(file->path);
      was_empty = queue.empty();
      queue.push_back(file);
    }
    if (was_empty)
      work.notify_one();
    given.back().held = std::move(file);
  }

  // Frees the data of the files written so far, without the lock held while it does.
  void FreeSpent(std::unique_lock<std::mutex> &lock) {
    if (spent.empty())
      return;
    std::vector<std::vector<std::byte>> freed;
    freed.swap(spent);
    lock.unlock();
    std::size_t bytes = 0;
    for (const std::vector<std::byte> &data : freed)
      bytes += data.size();
    freed.clear();
    lock.lock();
    held_bytes -= bytes;
    if (spent.empty())
      spent.swap(freed); // keeps the list's own room for the next files
  }

  void WaitFor(const std::string &path) {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return writing.count(path) == 0; });
  }

  // Tells the files at the front whose writing is over, in order; with all, waits for each.
  void Tell(bool all) {
    holding = false;
    while (!given.empty()) {
      GivenFile &file = given.front();
      if (file.held && !file.held->done.load(std::memory_order_acquire)) {
        if (!all)
          return;
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return file.held->done.load(std::memory_order_relaxed); });
      }
      for (const LogLine &line : file.lines)
        outer->out_text(line.text, line.kind, line.show);
      RestoreOutcome outcome = file.outcome;
      if (const HeldFile *held = file.held.get()) {
        if (!held->create_error.empty()) {
          out_text(LangText(msg::kError) + held->create_error, kError, false);
          outcome = RestoreOutcome::kNotRestored;
        } else if (held->write_error != 0) {
          outcome = LogWriteFailure(held->write_error, held->path);
        } else {
          outcome = ReportRestored(held->path, held->complete, held->stopped, held->stop_kind);
        }
      }
      const Done done = std::move(file.done);
      given.pop_front();
      if (done)
        done(outcome);
    }
  }
};

namespace {

RestoreRun::Writers *Active = nullptr;

} // namespace

RestoreRun::RestoreRun(bool keep) : keep_(keep), writers_(std::make_unique<Writers>()) {
  BeginRestoreRun();
  writers_->outer = &CurrentHost();
  writers_->owner = RestoredFileOwner();
  writers_->previous = SetHost(writers_.get());
  for (unsigned i = 0; i < WriterCount(); ++i)
    writers_->threads.emplace_back([this] { writers_->Write(); });
  Active = writers_.get();
}

RestoreRun::~RestoreRun() {
  Finish();
  {
    std::lock_guard lock(writers_->mutex);
    writers_->closing = true;
  }
  writers_->work.notify_all();
  for (std::thread &thread : writers_->threads)
    thread.join();
  Active = nullptr;
  SetHost(writers_->previous);
  EndRestoreRun();
}

void RestoreRun::Restore(const FoundFile &file, Done done) {
  writers_->given.push_back(GivenFile{std::move(done), {}, RestoreOutcome::kNotRestored, nullptr});
  writers_->holding = true;
  const RestoreOutcome outcome = RestoreFile(file, keep_);
  writers_->given.back().outcome = outcome;
  writers_->Tell(false);
}

void RestoreRun::Finish() { writers_->Tell(true); }

bool RestoreRunTakes(std::int64_t size) {
  return Active != nullptr && Active->holding && size >= 0 && size <= kHeldFileBytes;
}

void HandToRestoreRun(const std::string &path, std::vector<std::byte> data, bool complete,
                      int stop_kind) {
  auto file = std::make_shared<HeldFile>();
  file->path = path;
  file->data = std::move(data);
  file->owner = Active->owner;
  file->complete = complete;
  file->stopped = StopRequested;
  file->stop_kind = stop_kind;
  Active->Hand(std::move(file));
}

void WaitForRestoreRunWrites(const std::string &path) {
  if (Active != nullptr)
    Active->WaitFor(path);
}

} // namespace vantrel
