// The receiver's events and a lost command connection reaching the facade's callbacks, against
// receiver-sim's command side in a network namespace of its own (the login's fixed ports).

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FacadeSim.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"

namespace {

using beamora::sim::LoggedFrame;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::Bytes;
using facade_test::CommandReceiver;
using facade_test::SimSettings;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(*beamora::net::Ipv4FromText("127.0.0.1"));

// Writes every callback as one line; the tests wait for the line they expect.
class RecordingClient : public QZSClient {
 public:
  ~RecordingClient() override { Logout(); }

  void OnChangeValue(const uint8_t* key, const uint8_t*) override {
    Add("value " + std::string(reinterpret_cast<const char*>(key), 3));
  }
  void OnDeviceNotice(uint8_t notice) override { Add("notice " + std::to_string(notice)); }
  void OnRelayCommand(const std::vector<uint8_t>& p) override {
    Add("relay " + std::to_string(p.size()));
  }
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
  void OnStringInput(const std::vector<uint8_t>& p) override {
    Add("string " + std::string(p.begin() + 16, p.end()));
  }
  void OnForwardMessage(uint32_t id, uint32_t size, const uint8_t* data,
                        std::vector<uint8_t>& reply) override {
    reply.assign(data, data + size);
    Add("forward " + std::to_string(id) + " " + std::to_string(size));
  }
  void OnConnectClose() override {
    Add("close " + std::to_string(GetStatus()) + " " + std::to_string(GetErrorCode()));
  }

  // True once a line starting with prefix was written.
  bool WaitFor(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] {
      for (const auto& l : lines_) {
        if (l.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

Bytes Frame(uint8_t code, Bytes payload) {
  // Built byte by byte: g++ 12 misreads a range insert into a short vector as out of bounds.
  Bytes f;
  f.reserve(9 + payload.size());
  for (uint8_t b : {'q', 'z', 'p', 'c', 'm', 'd', '\0', '\0'}) f.push_back(b);
  f.push_back(code);
  for (uint8_t b : payload) f.push_back(b);
  return f;
}

// An input record of the keyboard event: absolute axis code with value, little-endian fields.
Bytes AbsoluteAxis(uint16_t code, uint16_t value) {
  Bytes p(19, 0);
  p[8] = 3;
  p[10] = static_cast<uint8_t>(code);
  p[12] = static_cast<uint8_t>(value);
  p[13] = static_cast<uint8_t>(value >> 8);
  return p;
}

class AdaptorNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
    SimSettings s;
    s.ports = {3268};
    s.record.protocol_version = 298;
    sim_ = facade_test::MakeReceiver(s);
    int started = -1;
    In([&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
    client_ = std::make_unique<RecordingClient>();
    int r = -1;
    In([&] { r = client_->Login(kLoopback, "alice", "1234"); });
    ASSERT_EQ(r, 0) << client_->GetErrorCode();
  }
  void TearDown() override {
    In([&] { client_.reset(); });
    sim_.reset();
    net_.reset();
  }
  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(NetnsSide::kA, fn);
  }

  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<RecordingClient> client_;
  beamora::test::Watchdog watchdog_{60s, "adaptor netns test"};
};

TEST_F(AdaptorNetnsTest, ReceiverEventsReachTheCallbacks) {
  Bytes value(64, 'k');
  Bytes stringInput(16, 0);
  stringInput[3] = 2;  // body length, big-endian
  stringInput.push_back('h');
  stringInput.push_back('i');
  Bytes forward(32, 0);
  forward[3] = 9;  // id
  forward[7] = 3;  // body size
  for (uint8_t b : {'a', 'b', 'c'}) forward.push_back(b);
  Bytes touch{1, 0x01, 0x2C, 0x01, 0x90, 2, 0};
  const struct {
    std::vector<Bytes> frames;
    std::string line;
  } cases[] = {
      {{Frame(0x96, value)}, "value kkk"},
      {{Frame(0x9A, {5})}, "notice 5"},
      {{Frame(0xF0, Bytes(7, 1))}, "relay 7"},
      {{Frame(0xF2, Bytes(7, 1))}, "mouse 7"},
      {{Frame(0xF1, AbsoluteAxis(0, 100)), Frame(0xF1, AbsoluteAxis(1, 200))}, "pointer 100 200"},
      {{Frame(0xF3, touch)}, "touch 1 300 400 2"},
      {{Frame(0xC3, {1})}, "sidebar 1"},
      {{Frame(0xF5, stringInput)}, "string hi"},
      {{Frame(0xC0, forward)}, "forward 9 3"},
  };
  for (const auto& c : cases) {
    for (const Bytes& f : c.frames) sim_->SendRaw(f);
    EXPECT_TRUE(client_->WaitFor(c.line)) << c.line;
  }
  // The forwarded message's reply is what the callback filled in.
  EXPECT_TRUE(sim_->log().WaitFor(
      [](const LoggedFrame& f) {
        return f.direction == LoggedFrame::Direction::kIn && f.code == 0xC1;
      },
      5s));
}

TEST_F(AdaptorNetnsTest, DroppedCommandSocketLogsOutAndReportsTheChannelError) {
  sim_->Close();
  ASSERT_TRUE(client_->WaitFor("close "));
  const std::vector<std::string> lines = client_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Logged out before the callback, which sees the error that ended the channel, not Logout's.
  EXPECT_EQ(lines[0].rfind("close 200 -", 0), 0u) << lines[0];
  EXPECT_EQ(client_->GetStatus(), 200);
  EXPECT_LT(client_->GetErrorCode(), 0);
}

}  // namespace
