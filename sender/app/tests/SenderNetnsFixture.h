#pragma once
// beamora-sender as a user starts it, on a private Xvfb of the test's own, beside one receiver-sim
// that lives in a network namespace of the test's own (it owns the fixed command port and answers
// discovery broadcasts) across a link from the sender's. The bar is driven with xdotool; its
// pixels are read back from the screen.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "CommandReceiver.h"
#include "DiscoveryResponder.h"
#include "ImageChannel.h"
#include "NetnsPair.h"
#include "RootPicture.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "X11BackendFixture.h"
#include "XServer.h"
#include "XvfbServer.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/Surface.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>

namespace beamora::sender {

class SenderNetnsFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = 640, kHeight = 480;
  // The bar is centred on the screen.
  static constexpr int kBarX = (kWidth - 238) / 2, kBarY = (kHeight - 64) / 2;
  static constexpr uint8_t kStartPlayAck = 0x8C, kStopPlayImage = 0x88;

  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    xvfb_ = std::make_unique<beamora::test::XvfbServer>(std::to_string(kWidth) + "x" +
                                                        std::to_string(kHeight) + "x24");
    if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->error();
    int width = 0, height = 0;
    std::string why;
    ASSERT_TRUE(beamora::test::PaintRootPicture(&width, &height, &why)) << why;
    net_ = std::make_unique<beamora::test::NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override {
    sender_.reset();
    if (image_) image_->Stop();
    responder_.reset();
    sim_.reset();
    image_.reset();
    net_.reset();
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    xvfb_.reset();
  }

  // One receiver on side B, with the built-in code or one of its own: command port, image port
  // and discovery. adjust (when given) changes the receiver's options before it starts.
  void StartReceiver(
      bool builtInCode,
      const std::function<void(beamora::sim::CommandReceiverOptions&)>& adjust = nullptr) {
    beamora::sim::CommandReceiverOptions o;
    o.address = net_->address(beamora::test::NetnsSide::kB);
    o.ports = {3268};
    o.record.address = *beamora::net::Ipv4FromText(o.address);
    o.record.name = "Room";
    o.record.built_in_code = builtInCode ? 1 : 0;
    o.record.protocol_version = 298;
    o.login_code = builtInCode ? "3170" : "4821";
    o.caps.codings = {2, 4, 7};
    o.caps.image_width = o.caps.width = kWidth;
    o.caps.image_height = o.caps.height = kHeight;
    o.caps.flags1 = 0x08;
    if (adjust) adjust(o);
    sim_ = std::make_unique<beamora::sim::CommandReceiver>(o);
    int started = -1;
    net_->RunIn(beamora::test::NetnsSide::kB, [&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
    beamora::sim::ImageChannelOptions i;
    i.address = o.address;
    i.ports = {515};
    i.handshake = true;
    i.frame_width = kWidth;
    i.frame_height = kHeight;
    image_ = std::make_unique<beamora::sim::ImageChannel>(i);
    net_->RunIn(beamora::test::NetnsSide::kB, [&] { started = image_->Start(); });
    ASSERT_EQ(started, 0);
    beamora::sim::DiscoveryResponderOptions d;
    d.reply = o.record.ToBytes();
    responder_ = std::make_unique<beamora::sim::DiscoveryResponder>(d);
    net_->RunIn(beamora::test::NetnsSide::kB, [&] { started = responder_->Start(); });
    ASSERT_EQ(started, 0);
  }

  // How many requests of code the receiver got so far.
  size_t Requests(uint8_t code) { return RequestsOf(*sim_, code); }
  static size_t RequestsOf(beamora::sim::CommandReceiver& receiver, uint8_t code) {
    size_t n = 0;
    for (const beamora::sim::LoggedFrame& f : receiver.log().Snapshot())
      if (f.direction == beamora::sim::LoggedFrame::Direction::kIn &&
          f.kind == beamora::sim::LoggedFrame::Kind::kFrame && f.code == code)
        ++n;
    return n;
  }

  // Clicks the bar's middle (the play button, or the stop button while presenting) until the
  // receiver got one more request of code: the bar ignores clicks for a while after each start
  // and stop.
  bool ClickUntil(uint8_t code) {
    using namespace std::chrono_literals;
    const size_t before = Requests(code);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      Xdo({"mousemove", std::to_string(kBarX + 96 + 23), std::to_string(kBarY + 32), "click", "1"});
      for (int i = 0; i < 20; ++i) {
        if (Requests(code) > before) return true;
        std::this_thread::sleep_for(50ms);
      }
    }
    return false;
  }

  void StartSender() {
    const std::string program = (beamora::test::BinaryDir() / "bin" / "beamora-sender").string();
    net_->RunIn(beamora::test::NetnsSide::kA, [&] {
      sender_ = std::make_unique<beamora::test::ChildProgram>(std::vector<std::string>{program});
    });
    ASSERT_TRUE(sender_->started());
  }

  // The sender presents: it found the receiver, logged in and image blocks arrived.
  void StartPresenting() {
    using namespace std::chrono_literals;
    StartSender();
    ASSERT_TRUE(image_->WaitForRecords(1, 60000ms)) << "no image block arrived";
  }

  // Runs xdotool with args; its exit status.
  static int Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = 0;
    beamora::test::RunProgram(argv, &status);
    return status;
  }

  // Opens the bar's settings menu with a click on its menu button, and makes the first entry hot.
  void OpenSettingsMenu() {
    ASSERT_EQ(
        Xdo({"mousemove", std::to_string(kBarX + 230), std::to_string(kBarY + 32), "click", "1"}),
        0);
  }

  // Waits until a viewable top-level window of the size ("453x148") is on the screen; its
  // top-left corner in *x, *y (when given). False after timeout.
  static bool WaitWindowOfSize(const std::string& size, std::chrono::milliseconds timeout,
                               int* x = nullptr, int* y = nullptr) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      std::istringstream children(
          beamora::test::RunProgram({"xwininfo", "-root", "-children"}, &status));
      for (std::string line; std::getline(children, line);) {
        const size_t at = line.find(" " + size + "+");
        const size_t id = line.find("0x");
        if (at == std::string::npos || id == std::string::npos) continue;
        const std::string info = beamora::test::RunProgram(
            {"xwininfo", "-id", line.substr(id, line.find(' ', id) - id)}, &status);
        if (info.find("IsViewable") == std::string::npos) continue;
        int left = 0, top = 0;
        if (std::sscanf(line.c_str() + at + size.size() + 1, "%d+%d", &left, &top) != 2) continue;
        if (x) *x = left;
        if (y) *y = top;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  // The screen's pixels in the area (screen coordinates), through a connection of the test's own.
  std::shared_ptr<beamora::ui::Surface> Grab(int x, int y, int width, int height) {
    if (!dpy_) dpy_ = XOpenDisplay(xvfb_->display().c_str());
    if (!dpy_) return nullptr;
    return beamora::test::GrabScreen(dpy_, x, y, width, height);
  }
  // The whole screen into build/sender/app/<name>, to look at.
  void Screenshot(const std::string& name) {
    if (const auto shot = Grab(0, 0, kWidth, kHeight))
      shot->WritePng((beamora::test::BinaryDir() / "sender" / "app" / name).string());
  }

  beamora::test::Watchdog watchdog_{std::chrono::seconds(150), "sender netns test"};
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
  beamora::test::TempDir runtime_;
  bool private_ =
      (std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all), true);
  beamora::test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  beamora::test::ScopedEnv firewall_{"PORTWARDEN_RECORD",
                                     (data_.path() / "portwarden.txt").string()};
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  std::unique_ptr<beamora::test::NetnsPair> net_;
  std::unique_ptr<beamora::sim::CommandReceiver> sim_;
  std::unique_ptr<beamora::sim::ImageChannel> image_;
  std::unique_ptr<beamora::sim::DiscoveryResponder> responder_;
  std::unique_ptr<beamora::test::ChildProgram> sender_;
  Display* dpy_ = nullptr;
};

}  // namespace beamora::sender
