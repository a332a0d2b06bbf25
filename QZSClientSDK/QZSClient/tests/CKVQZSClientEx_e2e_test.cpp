// The application client's audio mode against a private PulseAudio server: decided by the
// Windows version alone on Vista, 7 and 8, else at each start by the main window's audio-route
// flags or a virtual audio cable among the playback devices.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CKVQZSClientEx.h"
#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "PulseServer.h"

namespace {

class MainWindow : public MainDlgEventSink {
 public:
  void QZSClientEXDoEvent(const wchar_t*) override {}
  uint8_t VideoStopFlag() const override { return 0; }
  uint8_t AudioRouteFlag1() const override { return route1; }
  uint8_t AudioRouteFlag2() const override { return route2; }
  beamora::ui::HWND MainWindowHandle() const override { return nullptr; }
  uint8_t route1 = 0, route2 = 0;
};

// Runs the start step alone: without a receiver it ends at the capability test (-2), after the
// audio mode was decided.
class Client : public CKVQZSClientEx {
 public:
  using CKVQZSClientEx::StartSoundbeamStep;
};

class ScopedWindowsVersion {
 public:
  explicit ScopedWindowsVersion(const char* version) {
    setenv("BEAMORA_WINDOWS_VERSION", version, 1);
  }
  ~ScopedWindowsVersion() { unsetenv("BEAMORA_WINDOWS_VERSION"); }
};

TEST(AudioModeTest, ByVersionByRouteFlagsAndByDevice) {
  const struct {
    const char* version;
    std::string device;
    uint8_t route1, route2;
    int atConstruction, atStart;
  } cases[] = {
      {"6.0", "Speakers", 0, 0, 1, 1},  // Vista: the version decides
      {"6.1", "Speakers", 0, 0, 1, 1},  // 7: devices are not consulted
      {"6.2", "Speakers", 0, 0, 1, 1},  // 8
      {"6.3", "Speakers", 0, 0, 0, 0},  // 8.1: by device
      {"6.3", "Line 1 (Virtual Audio Driver)", 0, 0, 0, 1},
      {"6.3", "Speakers", 0, 1, 0, 1},                  // a route flag
      {"6.3", "Speakers", 2, 0, 0, 0},                  // only the value 1 counts
      {"5.1.2600 SP3", "Virtual Cable 1", 0, 0, 0, 1},  // XP's own device name
      {"5.1.2600 SP3", "Line 1 (Virtual Audio Driver)", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.device);
    beamora::test::PulseServer pulse;
    BEAMORA_REQUIRE_PULSE(pulse, {{"out", c.device}});
    pulse.UseFromThisProcess();
    ScopedWindowsVersion version(c.version);
    MainWindow window;
    window.route1 = c.route1;
    window.route2 = c.route2;
    Client client;
    ASSERT_TRUE(client.SoundbeamBound());
    client.SetEventSink(&window, L"CKVinMainDlg");
    EXPECT_EQ(client.AudioMode(), c.atConstruction);
    EXPECT_EQ(client.StartSoundbeamStep(), -2);
    EXPECT_EQ(client.AudioMode(), c.atStart);
  }
}

}  // namespace
