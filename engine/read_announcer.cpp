/*
 * Passes read-ahead hints to a volume source from a worker thread: Announce queues ranges under
 * the mutex and PassOn takes them out in order.
 */
#include "engine/read_announcer.h"

#include <system_error>

#include "platform/letter_table.h"

namespace vantrel {

ReadAnnouncer::ReadAnnouncer(char drive_letter) {
  int error = 0;
  if (const LetterEntry *entry = FindLetter(drive_letter))
    source_ = OpenVolumeSource(entry->where, false, error);
}

ReadAnnouncer::~ReadAnnouncer() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable())
    thread_.join();
}

void ReadAnnouncer::Announce(std::int64_t position, std::int64_t length) {
  if (!source_ || position < 0 || length <= 0)
    return;
  {
    const std::lock_guard lock(mutex_);
    if (closing_)
      return;
    waiting_.emplace_back(position, length);
  }
  // thread_ is examined outside the lock, so calls to Announce must not run at the same time.
  if (thread_.joinable()) {
    wake_.notify_one();
    return;
  }
  try {
    thread_ = std::thread([this] { PassOn(); });
  } catch (const std::system_error &) { // no thread to spare: the walk reads unannounced
    const std::lock_guard lock(mutex_);
    closing_ = true;
    waiting_.clear();
  }
}

void ReadAnnouncer::PassOn() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    if (closing_)
      return;
    const auto [position, length] = waiting_.front();
    waiting_.pop_front();
    // The lock is released during WillRead, so Announce can queue more without waiting for the
    // system call.
    lock.unlock();
    source_->WillRead(static_cast<std::uint64_t>(position), static_cast<std::uint64_t>(length));
    lock.lock();
  }
}

} // namespace vantrel
