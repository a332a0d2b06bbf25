// The SDK's blocking waits, and the channel's below it, keep a window thread responsive with the
// window platform's pumps: installed into the channel layer when the SDK is loaded, so every
// process that can call the SDK waits the same way.
#include "MessagePump.h"
#include "beamora/ui/MessagePump.h"

namespace {

struct InstallWindowPumps {
  InstallWindowPumps() {
    SetMessagePumps(&beamora::ui::PumpAllMessages, &beamora::ui::PumpTimerAndPaintMessages);
  }
};
const InstallWindowPumps g_installWindowPumps;

}  // namespace
