#pragma once
// What a popup dialog takes from its opener whatever its kind: the opener's services and
// presentation client, the look of the opener's window, and where the popup finds the program's
// version, the connection profiles and the networks in sight. A nested popup gets its opener's.

#include <cstdint>
#include <string>

#include "AccessPoint.h"
#include "DialogClient.h"
#include "DialogHost.h"
#include "ProfileStore.h"
#include "SenderVersion.h"

namespace beamora::sender::ui {

struct DialogSetup {
  // The opener's services (translations, its steps); null: texts stay English, no steps run.
  // Not owned; outlives the popup.
  DialogHost* host = nullptr;
  // The main window's presentation client; null: the popup shows no receiver field. Not owned;
  // outlives the popup.
  DialogClient* client = nullptr;
  // The face of every text, button and list the builder makes: the main window's choice.
  std::wstring fontFace = L"Tahoma";
  // The window turns layered (opaque) once shown, as the main window is.
  bool layered = false;
  // The program's own version (major, minor, build, revision): the build's; tests set another.
  uint16_t version[4] = {kSenderVersion[0], kSenderVersion[1], kSenderVersion[2],
                         kSenderVersion[3]};
  // The connection profiles' file of the profile kinds.
  ProfileStore profiles{};
  // Lists the networks in sight for the access-point kinds and the home router pick; runs on a
  // worker thread. Empty: the Wi-Fi library.
  AccessPointLister listAccessPoints{};
};

}  // namespace beamora::sender::ui
