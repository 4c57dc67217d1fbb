#pragma once
// A thread that runs the tasks handed to it one after another, for work that recurs many times
// in a run (the pieces of the MFT read ahead): starting a thread for each task costs more than
// some tasks themselves. Where no thread can be started, a task runs as it is handed over.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantrel {

class TaskThread {
public:
  TaskThread() {
    try {
      thread_ = std::thread([this] { RunAll(); });
    } catch (const std::system_error &) {
    }
  }
  // Runs the tasks handed over first.
  ~TaskThread() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }
  TaskThread(const TaskThread &) = delete;
  TaskThread &operator=(const TaskThread &) = delete;

  // Runs task after those handed over before it; its result comes through the future.
  template <typename Task> auto Run(Task task) -> std::future<decltype(task())> {
    using Result = decltype(task());
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    std::future<Result> result = packaged->get_future();
    if (!thread_.joinable()) {
      (*packaged)();
      return result;
    }
    {
      const std::lock_guard lock(mutex_);
      tasks_.emplace_back([packaged] { (*packaged)(); });
    }
    changed_.notify_one();
    return result;
  }

private:
  void RunAll() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
      if (tasks_.empty())
        return;
      const std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::thread thread_; // last: it starts once the rest is there
};

} // namespace vantrel
