#include "engine/read_announcer.h"

namespace vantrel {

ReadAnnouncer::ReadAnnouncer(char drive_letter) : reader_(drive_letter, 1) {}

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
  if (reader_.State != 0 || length <= 0)
    return;
  {
    const std::lock_guard lock(mutex_);
    waiting_.emplace_back(position, length);
  }
  if (!thread_.joinable())
    thread_ = std::thread([this] { PassOn(); });
  else
    wake_.notify_one();
}

void ReadAnnouncer::PassOn() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    if (closing_)
      return;
    const auto [position, length] = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    reader_.WillRead(position, length);
    lock.lock();
  }
}

} // namespace vantrel
