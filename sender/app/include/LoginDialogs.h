#pragma once
// The dialogs on the road to a receiver: the login dialog, the quick connect with a saved
// profile and the receiver list. The main window runs them as its popup dialogs; a window test
// gives its own answers through this interface. GUI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "ProfileStore.h"
#include "ReceiverSearch.h"

namespace beamora::sender {

class LoginDialogs {
 public:
  virtual ~LoginDialogs() = default;
  // The login dialog for deviceName at address (network order; 0 shows an empty address). False
  // when the user cancelled; else address, user and code hold what was typed.
  virtual bool RunLoginDialog(const std::wstring& deviceName, uint32_t& address, std::wstring& user,
                              std::wstring& code) = 0;
  // IDOK with the chosen profile, IDCANCEL, or -1 when there is no saved profile.
  virtual int RunQuickConnectDialog(beamora::sender::ui::ConnectionProfile& chosen) = 0;
  // IDCANCEL, or another result with the chosen entries and the selected index.
  virtual int RunReceiverListDialog(const std::vector<ReceiverEntry>& entries,
                                    std::vector<ReceiverEntry>& chosen, int& selected) = 0;
};

}  // namespace beamora::sender
