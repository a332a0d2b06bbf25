#pragma once
// Ids of the standard controls of dialog template 146 that more than one source of the popup
// dialog names, and the readers of their fields.

#include <cstdint>
#include <cstdio>
#include <string>

#include "SkinLayoutRecord.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {

// The address field of the login, profile and quick-connect kinds.
inline constexpr int kIdIpControl = 1006;
// The report list of the list kinds.
inline constexpr int kIdList = 1009;
// The one check box: hides the key's characters in the key entry, "do not ask again" in a message.
inline constexpr int kIdCheck = 10328;

// A field's text, cut to limit characters.
inline std::wstring FieldTextOf(beamora::ui::HWND h, size_t limit) {
  std::wstring text = h ? beamora::ui::GetWindowText(h) : std::wstring();
  if (text.size() > limit) text.resize(limit);
  return text;
}

// A check box or radio button that is ticked; a missing control reads as not ticked.
inline bool IsChecked(beamora::ui::HWND h) {
  return h && beamora::ui::SendMessage(h, beamora::ui::BM_GETCHECK, 0, 0) == 1;
}

// Shown by its own style (whether or not the dialog is visible yet).
inline bool IsShownByStyle(beamora::ui::HWND h) {
  return h && (beamora::ui::GetWindowLongPtr(h, beamora::ui::GWL_STYLE) & beamora::ui::WS_VISIBLE);
}

// The four fields of an address control as "a.b.c.d"; blank fields read 0.
inline std::wstring AddressTextOf(beamora::ui::HWND h) {
  beamora::ui::DWORD a = 0;
  if (h)
    beamora::ui::SendMessage(h, beamora::ui::IPM_GETADDRESS, 0,
                             reinterpret_cast<beamora::ui::LPARAM>(&a));
  wchar_t text[16];
  std::swprintf(text, 16, L"%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                a & 0xFF);
  return text;
}

// Shows address (network byte order, as inet_addr gives it: the first octet in the low byte) in
// an address control.
inline void ShowAddress(beamora::ui::HWND h, uint32_t address) {
  beamora::ui::SendMessage(h, beamora::ui::IPM_SETADDRESS, 0,
                           beamora::ui::MAKEIPADDRESS(address & 0xFF, (address >> 8) & 0xFF,
                                                      (address >> 16) & 0xFF, address >> 24));
}

// The typing limit of a login or profile field the layout names: what the receiver takes of a
// network or receiver name, a login code and a user name.
inline void LimitFieldLength(const SkinLayoutRecord& r, beamora::ui::HWND h) {
  int limit = 0;
  if (r.NameIs(u"PROFILE_AP") || r.NameIs(u"PROFILE_SSID")) limit = 32;
  if (r.NameIs(u"PROFILE_LOGINCODE") || r.NameIs(u"LOGIN_CODE")) limit = 4;
  if (r.NameIs(u"PROFILE_USERNAME") || r.NameIs(u"USER_NAME")) limit = 12;
  if (limit) beamora::ui::SendMessage(h, beamora::ui::EM_LIMITTEXT, limit, 0);
}

}  // namespace beamora::sender::ui
