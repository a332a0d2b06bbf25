#pragma once
// A facade whose callbacks each write one line; tests wait for the line they expect. It can also
// open its command channel on any port without a login, for tests of the events alone.
// CallbackLines serves other recording facades too.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CmdClient.h"
#include "QZSClient.h"

namespace facade_test {

// Lines that callbacks write from any thread, in order.
class CallbackLines {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // True once a line starting with prefix (exact: equal to it) was written.
  bool WaitFor(const std::string& prefix, bool exact = false,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) {
        return exact ? l == prefix : l.rfind(prefix, 0) == 0;
      });
    });
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A facade whose callbacks each write one line.
class RecordingClient : public QZSClient {
 public:
  ~RecordingClient() override {
    StopCallbacks();  // the receiver's threads stop calling in before this part goes
    Logout();
  }

  // The facade's command channel, connected to port on the loopback without a login.
  int OpenChannel(uint16_t port) { return cmd().OpenConnect("127.0.0.1", {port}, 5); }
  bool ChannelOpen() { return cmd().IsConnected(); }

  void OnChangeValue(const uint8_t* key, const uint8_t*) override {
    Add("value " + std::string(reinterpret_cast<const char*>(key), 3));
  }
  void OnDeviceNotice(uint8_t notice) override { Add("notice " + std::to_string(notice)); }
  void OnRelayCommand(const std::vector<uint8_t>& p) override { Add("relay " + Hex(p)); }
  void OnMouseCommand(const std::vector<uint8_t>& p) override {
    Add("mouse " + std::to_string(p.size()));
  }
  void OnPointerPosition(uint16_t x, uint16_t y) override {
    Add("pointer " + std::to_string(x) + " " + std::to_string(y));
  }
  void OnTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state) override {
    Add("touch " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
        std::to_string(state));
  }
  void OnSidebar(uint8_t sidebar) override { Add("sidebar " + std::to_string(sidebar)); }
  // The head's length field comes in host order; the text follows the 16-byte head.
  void OnStringInput(const std::vector<uint8_t>& p) override {
    uint16_t length = 0;
    if (p.size() >= 4) std::memcpy(&length, p.data() + 2, 2);
    Add("string " + std::to_string(length) + " " +
        std::string(p.begin() + std::min<size_t>(16, p.size()), p.end()));
  }
  // Replies with the message reversed.
  void OnForwardMessage(uint32_t id, uint32_t size, const uint8_t* data,
                        std::vector<uint8_t>& reply) override {
    reply.assign(data, data + size);
    std::reverse(reply.begin(), reply.end());
    Add("forward " + std::to_string(id) + " " + std::to_string(size));
  }
  void OnStopVideo(const std::string& url, const CmdClient::Tail& status) override {
    Add("stop " + url + " " + Hex(std::vector<uint8_t>(status.begin(), status.end())));
  }
  void OnConnectClose() override {
    Add("close " + std::to_string(GetStatus()) + " " + std::to_string(GetErrorCode()));
  }

  // True once a line starting with prefix was written.
  bool WaitFor(const std::string& prefix) { return lines_.WaitFor(prefix); }
  std::vector<std::string> Lines() { return lines_.All(); }
  void ClearLines() { lines_.Clear(); }

 private:
  static std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
    return out;
  }
  void Add(std::string line) { lines_.Add(std::move(line)); }
  CallbackLines lines_;
};

}  // namespace facade_test
