#pragma once
// ReadAnnouncer: tells a drive's source, from a thread of its own, which bytes a walk will read
// soon. Asking the kernel to start a read costs a system call even when the bytes are cached
// already, and the walk that knows the places should not wait for it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/volume_source.h"

namespace vantrel {

class ReadAnnouncer {
public:
  // Opens the drive's source of its own, silently: a source that cannot be opened is told
  // nothing.
  explicit ReadAnnouncer(char drive_letter);
  // Announcements not passed on yet are dropped.
  ~ReadAnnouncer();
  ReadAnnouncer(const ReadAnnouncer &) = delete;
  ReadAnnouncer &operator=(const ReadAnnouncer &) = delete;

  // Queues length bytes at byte position of the drive; the thread starts with the first.
  void Announce(std::int64_t position, std::int64_t length);

private:
  void PassOn();

  std::unique_ptr<VolumeSource> source_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::int64_t, std::int64_t>> waiting_;
  bool closing_ = false;
  std::thread thread_;
};

} // namespace vantrel
