// Cross-thread message delivery through one window queue: post-to-dispatch latency (median,
// p99) and messages per second, each against a bare mutex + condition-variable queue doing the
// same hand-over in the same run (the floor any locked queue with a blocking wait can reach),
// in interleaved rounds with the order turning, pinned to the same two CPUs: the posting thread
// to the first, the window's thread to the second, on either side (left to the scheduler, the
// two threads share one CPU in some rounds and not in others, and the ratio of a round swings
// by 10x with it). Goal: throughput at least half the bare queue's (median of the rounds'
// ratios); exit status 1 on a miss.

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PinCpus.h"
#include "Rounds.h"
#include "Spread.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace {

using namespace beamora::ui;
using Clock = std::chrono::steady_clock;

constexpr int kLatencySamples = 5000;
constexpr int kThroughputMessages = 300000;
constexpr int kRounds = 7;
constexpr double kGoalThroughput = 0.5;
constexpr UINT kStamp = WM_USER + 1;

// The two CPUs of the run: the posting thread's and the window thread's.
int g_cpus[2] = {-1, -1};

void PinThread(int which) {
  if (g_cpus[which] < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(g_cpus[which], &set);
  sched_setaffinity(0, sizeof(set), &set);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Result {
  double median_us;
  double p99_us;
  double per_second;
};

// What the consumer thread's window does with each message.
struct Sink {
  std::vector<int64_t>* latencies = nullptr;
  std::atomic<int> handled{0};
};
Sink* g_sink = nullptr;

LRESULT SinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kStamp) return DefWindowProc(hwnd, message, wParam, lParam);
  if (g_sink->latencies) g_sink->latencies->push_back(NowNs() - static_cast<int64_t>(lParam));
  g_sink->handled.fetch_add(1, std::memory_order_release);
  return 0;
}

Result Summarise(const std::vector<int64_t>& latencies, double seconds, int messages) {
  const std::vector<double> ns(latencies.begin(), latencies.end());
  return Result{beamora::bench::Percentile(ns, 50) / 1000.0,
                beamora::bench::Percentile(ns, 99) / 1000.0, messages / seconds};
}

// Posts one message at a time and waits until it was dispatched, so each sample is a full
// wake-up of a blocked GetMessage; then posts a long stream as fast as the queue takes it.
Result RunWindowQueue() {
  WNDCLASS wc;
  wc.lpfnWndProc = &SinkProc;
  wc.lpszClassName = L"BenchSink";
  RegisterClass(wc);
  std::vector<int64_t> latencies;
  latencies.reserve(kLatencySamples);
  Sink sink;
  sink.latencies = &latencies;
  g_sink = &sink;
  std::atomic<HWND> hwnd{nullptr};
  PinThread(0);
  std::thread consumer([&] {
    PinThread(1);
    hwnd = CreateWindowEx(0, L"BenchSink", L"", 0, 0, 0, 1, 1, nullptr, 0, nullptr);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    DestroyWindow(hwnd);
  });
  while (!hwnd.load()) std::this_thread::yield();

  for (int i = 0; i < kLatencySamples; ++i) {
    PostMessage(hwnd, kStamp, 0, static_cast<LPARAM>(NowNs()));
    while (sink.handled.load(std::memory_order_acquire) <= i) std::this_thread::yield();
  }
  const int base_count = sink.handled.load();
  // The stream counts only; the latency vector belongs to the consumer until the end.
  sink.latencies = nullptr;
  const auto start = Clock::now();
  for (int i = 0; i < kThroughputMessages; ++i) {
    while (!PostMessage(hwnd, kStamp, 0, 0)) std::this_thread::yield();  // queue full: wait
  }
  while (sink.handled.load(std::memory_order_acquire) < base_count + kThroughputMessages)
    std::this_thread::yield();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  PostThreadMessage(GetWindowThreadId(hwnd), WM_QUIT, 0, 0);
  consumer.join();
  return Summarise(latencies, seconds, kThroughputMessages);
}

// The reference: the same hand-over through a bare locked deque with a condition variable.
Result RunBareQueue() {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> queue;
  std::vector<int64_t> latencies;
  latencies.reserve(kLatencySamples);
  std::atomic<int> handled{0};
  bool record = true;
  PinThread(0);
  std::thread consumer([&] {
    PinThread(1);
    while (true) {
      MSG msg;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return !queue.empty(); });
        msg = queue.front();
        queue.pop_front();
      }
      if (msg.message == WM_QUIT) return;
      if (record) latencies.push_back(NowNs() - static_cast<int64_t>(msg.lParam));
      handled.fetch_add(1, std::memory_order_release);
    }
  });
  auto post = [&](UINT message, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.size() >= kMaxPostedMessages) return false;
    queue.push_back(MSG{nullptr, message, 0, lParam, 0, {}});
    cv.notify_one();
    return true;
  };
  for (int i = 0; i < kLatencySamples; ++i) {
    post(kStamp, static_cast<LPARAM>(NowNs()));
    while (handled.load(std::memory_order_acquire) <= i) std::this_thread::yield();
  }
  record = false;  // the consumer is idle here: the acquire above orders this write
  const auto start = Clock::now();
  for (int i = 0; i < kThroughputMessages; ++i) {
    while (!post(kStamp, 0)) std::this_thread::yield();
  }
  while (handled.load(std::memory_order_acquire) < kLatencySamples + kThroughputMessages)
    std::this_thread::yield();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  while (!post(WM_QUIT, 0)) std::this_thread::yield();
  consumer.join();
  return Summarise(latencies, seconds, kThroughputMessages);
}

}  // namespace

int main() {
  const std::string pinned = beamora::bench::PinToCpus(2);  // both threads of either side
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof(mine), &mine) == 0) {
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
      if (CPU_ISSET(cpu, &mine)) g_cpus[n++] = cpu;
    if (g_cpus[1] < 0) g_cpus[0] = -1;  // one CPU only: both threads share it
  }
  std::vector<double> refMedian, refP99, refRate, ourMedian, ourP99, ourRate, rateRatio;
  beamora::bench::InterleaveRounds(
      kRounds,
      [&](int) {
        const Result r = RunBareQueue();
        refMedian.push_back(r.median_us);
        refP99.push_back(r.p99_us);
        refRate.push_back(r.per_second);
      },
      [&](int) {
        const Result r = RunWindowQueue();
        ourMedian.push_back(r.median_us);
        ourP99.push_back(r.p99_us);
        ourRate.push_back(r.per_second);
      });
  for (size_t i = 0; i < ourRate.size(); ++i) rateRatio.push_back(ourRate[i] / refRate[i]);
  using beamora::bench::Summarise;
  const auto rm = Summarise(refMedian), rp = Summarise(refP99), rr = Summarise(refRate);
  const auto om = Summarise(ourMedian), op = Summarise(ourP99), orr = Summarise(ourRate);
  const auto q = Summarise(rateRatio);
  std::printf("%d interleaved rounds, %s; medians [lowest..highest] of the rounds\n", kRounds,
              pinned.c_str());
  std::printf(
      "bare condvar queue (reference): latency median %.1f us [%.1f..%.1f], p99 %.1f us "
      "[%.1f..%.1f], %.0f msg/s [%.0f..%.0f]\n",
      rm.median, rm.min, rm.max, rp.median, rp.min, rp.max, rr.median, rr.min, rr.max);
  std::printf(
      "window message queue:           latency median %.1f us [%.1f..%.1f], p99 %.1f us "
      "[%.1f..%.1f], %.0f msg/s [%.0f..%.0f]\n",
      om.median, om.min, om.max, op.median, op.min, op.max, orr.median, orr.min, orr.max);
  std::printf("post-to-dispatch latency median ratio (ours/reference): %.2f\n",
              om.median / rm.median);
  const bool met = q.median >= kGoalThroughput;
  std::printf("throughput ratio (ours/reference): %.2f [%.2f..%.2f]; goal >= %.1f: %s\n", q.median,
              q.min, q.max, kGoalThroughput, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
