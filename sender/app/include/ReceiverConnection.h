#pragma once
// The main window's road from no receiver to logged in and presenting: the discovery, the quick
// connect through a saved profile, the login dialog's loop, the pick from the receiver list, the
// Wi-Fi switch to the receiver's network, what every login hands to the client afterwards and the
// way back to the search view. It owns the receiver table, the dialogs on that road and the Wi-Fi
// join; the window is reached through ConnectionHost. GUI thread.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DialogKind.h"
#include "LoginDialogs.h"
#include "ReceiverLogin.h"
#include "ReceiverSelection.h"
#include "ReceiverTable.h"
#include "beamora/ui/Types.h"

class Logger;
class QZSClient;
class ReceiverModel;
class WifiJoin;
class WifiJoinHost;

namespace beamora::sender {

class MenuChoices;
class SettingsAndProfiles;
class PresentationFields;

// ConnectionHost::SetConnectResult values.
inline constexpr int kConnectSucceeded = 10012;
inline constexpr int kConnectFailed = 10013;

// What the connection steps need of the window.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;

  // The window's parts the steps read and change. Client may be null.
  virtual QZSClient* Client() = 0;
  virtual SettingsAndProfiles& SettingsProfiles() = 0;
  virtual MenuChoices& Choices() = 0;
  virtual ReceiverModel& Model() = 0;
  virtual PresentationFields& PlayFields() = 0;
  virtual Logger* Log() = 0;

  // The bar's views and drawing.
  virtual void ShowPanel(int view) = 0;
  virtual void UpdatePlayButtons() = 0;
  virtual void Redraw() = 0;
  virtual void Invalidate() = 0;
  virtual void BlitBackBuffer() = 0;
  // kConnectSucceeded hides the search view's reconnect button, kConnectFailed shows it.
  virtual void SetConnectResult(int result) = 0;
  // The search view's offer to reconnect, and its picture of a broken link.
  virtual void OfferReconnect() = 0;
  virtual void ShowLinkBroken(bool broken) = 0;
  // The connecting animation's timers and the first one's frame counter.
  virtual void StartTimer(unsigned id, unsigned ms) = 0;
  virtual void KillTimer(unsigned id) = 0;
  virtual void ResetConnectingFrame() = 0;
  virtual void RepositionTopBar(int offset) = 0;

  // The Wi-Fi join's result to the window as its notice (OnWifiNotice), after the current step.
  virtual void PostWifiNotice(intptr_t joined) = 0;
  // Auto Wi-Fi off as its menu command turns it off (kept so in the settings).
  virtual void TurnAutoWifiOff() = 0;
  // A login starts a new session: an expected reboot of the last receiver is over.
  virtual void ClearRebootExpected() = 0;
  virtual void WriteSetting(const std::wstring& key, const std::wstring& value) = 0;

  // What follows a login on the window.
  virtual void StartPresentation(int position) = 0;
  virtual int OsCode() = 0;  // GetWindowsVersionCode
  // False when the receiver takes the PC's sound and the virtual devices it needs are missing.
  virtual bool ReceiverSoundReady() = 0;
  virtual bool ExtendedScreenChosen() = 0;
  // The "Virtual Extended Screen" source, as its menu command switches to it.
  virtual void SwitchToExtendedScreen() = 0;
  virtual void ExitApp() = 0;

  // The user's prompts.
  virtual void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) = 0;
  virtual int ShowDialogText(ui::DialogKind kind, beamora::ui::UINT titleId,
                             const std::wstring& text) = 0;
  virtual void ShowClientError(int code) = 0;

  // The login, quick connect and receiver list dialogs, and the Wi-Fi join's dialogs and settings,
  // as the window's popups.
  virtual std::unique_ptr<LoginDialogs> CreateLoginDialogs() = 0;
  virtual std::unique_ptr<WifiJoinHost> CreateWifiHost() = 0;
};

// The road to a receiver as the window and its other parts use it.
class ReceiverConnection {
 public:
  virtual ~ReceiverConnection() = default;

  // A discovery while the GUI thread pumps; the records become the receiver table. The number
  // of receivers, 0 while one runs, -2 when cancelled, -1 when none answered.
  virtual int FetchReceiverInfo() = 0;
  // The receiver list's refresh: a discovery while the GUI thread pumps; servers becomes what
  // answered (device name, address text), empty when none did. A discovery already running or
  // cancelled leaves servers as it is.
  virtual void QueryReceiverInfo(std::vector<std::pair<std::wstring, std::string>>& servers) = 0;
  // The dialogs of the search and the login, made at their first use.
  virtual LoginDialogs& Dialogs() = 0;
  // 0 when the saved profile connected, -1 otherwise (also with no profile).
  virtual int QuickConnect() = 0;
  // The Wi-Fi switch when Auto Wi-Fi is on (the connect goes on at its notice), else
  // ConnectSelected.
  virtual int StartSearch() = 0;
  // The search view's connect: the chosen profile's, else the pick from the receivers found.
  // 1 when connected, 0 otherwise.
  virtual int ConnectSelected() = 0;
  virtual bool ConnectReceiver() = 0;
  // address: dotted text, or null for the receiver put into the client.
  virtual bool LoginReceiver(const char* address) = 0;
  virtual bool Reconnect() = 0;
  virtual bool ConnectFromList() = 0;
  virtual bool PickReceiver() = 0;
  // The Wi-Fi join's result (kWifiNotice): the connect goes on.
  virtual void OnWifiNotice(intptr_t joined) = 0;
  virtual void ReturnToSearchView() = 0;
  // Leaving the search: a running discovery ends.
  virtual void CancelSearch() = 0;
  // A new search may offer the reconnect again after a cancelled receiver list.
  virtual void ForgetReconnected() = 0;

  // 50001 nothing joined, 50002 the open network is the current one, 50003 key dialog
  // cancelled, 50005 a join was attempted, 50006 the Wi-Fi is not managed.
  virtual int JoinReceiverNetwork() = 0;
  // The PC's Wi-Fi switch, made at its first use.
  virtual WifiJoin& Wifi() = 0;
  // The PC's Wi-Fi back as it was; nothing when the switch was never made.
  virtual void RestoreWifi() = 0;

  // What every login and start hands to the client.
  virtual void SetCaptureMode() = 0;
  // Clamped to 1..4; the client's cursor scale.
  virtual void SetCursorSize(int size) = 0;
  // After a login, section "1" of the profile file becomes this connection; a failure is
  // logged.
  virtual void KeepProfile() = 0;
  // The settings the search, the login and the timers work with, as the settings file has them.
  virtual void TakeSearchSettings() = 0;

  // What the last search found, and the receiver picked for the next login.
  virtual const ReceiverTable& Receivers() const = 0;
  // The client's receiver fields (a private set when the client is not the application's).
  virtual ReceiverSelection& Selection() = 0;
};

// The connection through the window's dialogs to the receivers on the LAN.
class LanReceiverConnection : public ReceiverConnection {
 public:
  // host outlives this object.
  explicit LanReceiverConnection(ConnectionHost& host);
  ~LanReceiverConnection() override;

  int FetchReceiverInfo() override;
  void QueryReceiverInfo(std::vector<std::pair<std::wstring, std::string>>& servers) override;
  LoginDialogs& Dialogs() override;
  int QuickConnect() override;
  int StartSearch() override;
  int ConnectSelected() override;
  bool ConnectReceiver() override;
  bool LoginReceiver(const char* address) override;
  bool Reconnect() override;
  bool ConnectFromList() override;
  bool PickReceiver() override;
  void OnWifiNotice(intptr_t joined) override;
  void ReturnToSearchView() override;
  void CancelSearch() override;
  void ForgetReconnected() override { reconnected_ = false; }
  void SetCaptureMode() override;
  void SetCursorSize(int size) override;
  void KeepProfile() override;
  void TakeSearchSettings() override;
  int JoinReceiverNetwork() override;
  WifiJoin& Wifi() override;
  void RestoreWifi() override;
  const ReceiverTable& Receivers() const override { return receivers_; }
  ReceiverSelection& Selection() override;

 protected:
  ConnectionHost& host() { return host_; }
  // The window's dialogs; a test's connection wraps them.
  virtual std::unique_ptr<LoginDialogs> CreateLoginDialogs();

 private:
  class LoginSteps;
  // After a login: the record's model, the profile save and the capture settings.
  void FinishLogin(const ReceiverRecord& record);
  // After a login: the sound check of Windows XP (false: the program is ending) and, when
  // extended and the virtual extended screen was chosen, its source again (after a pause when
  // pauseBeforeExtended).
  bool AfterLoginChecks(bool extended, bool pauseBeforeExtended);
  // Connected: the presentation starts unless the receiver is busy with another sender.
  void PresentUnlessBusy(bool busy);

  ConnectionHost& host_;
  std::unique_ptr<LoginHost> loginSteps_;
  std::unique_ptr<LoginDialogs> dialogs_;
  std::unique_ptr<WifiJoinHost> wifiHost_;
  std::unique_ptr<WifiJoin> wifi_;
  ReceiverTable receivers_;
  ReceiverSelection ownSelection_;
  bool reconnected_ = false;  // the cancelled receiver list has offered its reconnect
  bool ssidUsed_ = false;     // the Wi-Fi switch of this connection joined the profile's network
};

}  // namespace beamora::sender
