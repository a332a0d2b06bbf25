/*
 * One lazily created Reaper queues handed-over thread objects and joins them one at a time on its
 * own worker thread. The worker starts at the first hand-over. When the Reaper is destroyed at
 * static exit, the worker finishes the queue and then stops.
 */
#include "ThreadReaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace ThreadReaper {
namespace {

class Reaper {
 public:
  ~Reaper() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Adopt(std::unique_ptr<boost::thread> thread) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      queue_.push_back(std::move(thread));
      ++pending_;
      // The worker is started under the lock, so two concurrent first hand-overs start only one
      // worker.
      if (!thread_.joinable()) thread_ = boost::thread([this] { Run(); });
    }
    wake_.notify_all();
  }

  size_t Pending() {
    std::lock_guard<std::mutex> guard(mutex_);
    return pending_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      // No time-out: the reaper sleeps until there is something to join or the process ends.
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // Once stop is set, queued threads are still joined; the worker returns only when the queue
      // is empty.
      if (queue_.empty()) return;
      std::unique_ptr<boost::thread> next = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released during the join, so Adopt and Pending are not held up for the whole
      // join.
      lock.unlock();
      if (next->joinable()) next->join();
      next.reset();
      lock.lock();
      // pending_ drops only after the join, so 0 means every handed-over thread has been joined.
      --pending_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<boost::thread>> queue_;
  size_t pending_ = 0;
  bool stop_ = false;
  boost::thread thread_;
};

Reaper& Instance() {
  static Reaper reaper;
  return reaper;
}

}  // namespace

void Adopt(std::unique_ptr<boost::thread> thread) {
  if (thread) Instance().Adopt(std::move(thread));
}

size_t Pending() { return Instance().Pending(); }

void JoinOrAdopt(std::unique_ptr<boost::thread> thread) {
  if (!thread) return;
  // A thread cannot join itself, so the caller's own thread object goes to the reaper instead.
  if (thread->get_id() == boost::this_thread::get_id()) {
    Adopt(std::move(thread));
  } else if (thread->joinable()) {
    thread->join();
  }
}

}  // namespace ThreadReaper
