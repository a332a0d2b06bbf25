#pragma once
// The set-up the main bar's X11 tests share: the window tests' X11 set-up (a private Xvfb, the
// X11 window backend on it, a connection of the test's own, the standard controls and the skin)
// with the sender's data folder, runtime folder and firewall record in folders of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestEnv.h"
#include "X11BackendFixture.h"
#include "beamora/ui/MessagePump.h"

namespace beamora::sender {

// The sender's data folder, runtime folder and firewall record, in folders of the test's own
// for as long as the test lives.
class SenderTestFolders {
 protected:
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().c_str()};
  beamora::test::TempDir runtime_;
  beamora::test::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  beamora::test::ScopedEnv firewall_{"PORTWARDEN_RECORD",
                                     (data_.path() / "portwarden.txt").c_str()};
};

class MainBarX11Fixture : public beamora::test::SkinnedX11Fixture, protected SenderTestFolders {
 protected:
  // Serves the bar's messages and lets the backend's requests reach the server, a few rounds.
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      beamora::ui::PumpAllMessages();
      backend_->Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

}  // namespace beamora::sender
