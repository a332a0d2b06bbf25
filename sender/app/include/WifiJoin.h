#pragma once
// Switching the PC's wireless connection to a receiver's access point and back. The main window
// owns one; the dialogs, the settings and the message pump stay the window's (WifiJoinHost).
//
// The PC counts as switched from the first join until the restore: isKVZCFlag "1", with the
// network it was on in oldAPName (kept over further joins) and its adapter in oldNTName. The
// restore re-activates that network and deletes the connection a join added. A run that ended
// without its restore is mended at the next start: while the PC is still on the receiver's
// network (SelectAPName), the old one comes back first.
//
// The scan and the join run on threads of their own; their results come back when the thread
// has ended, while the GUI thread keeps dispatching its messages (beamora::ui::RunPumped).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Wlanjoin.h"
#include "beamora/base/File.h"

class Logger;

inline constexpr int kJoinNothing = 50001;
inline constexpr int kJoinSameOpenNetwork = 50002;
inline constexpr int kJoinKeyCancelled = 50003;
inline constexpr int kJoinAttempted = 50005;
inline constexpr int kJoinUnmanaged = 50006;

class WifiJoinHost {
 public:
  virtual ~WifiJoinHost() = default;
  virtual std::wstring ReadSetting(const std::wstring& key) = 0;
  // False when the settings did not take the value.
  [[nodiscard]] virtual bool WriteSetting(const std::wstring& key, const std::wstring& value) = 0;
  // The access-point list (rows as given); false when cancelled, else the chosen row.
  virtual bool ChooseAccessPoint(const std::vector<SAPInfo>& rows, const std::wstring& prefix,
                                 size_t* chosen) = 0;
  // The key dialog: keyType 3 (WEP-style), 6 (WPA-style) or 0; shown holds "********" when a
  // stored key exists, else prefill. False when cancelled.
  virtual bool AskKey(int keyType, const std::wstring& shown, std::wstring* key) = 0;
};

// Whether key suits the authentication kind: WPA and WPA2 personal 8-63 printable characters
// or 64 hex digits; WEP 5 or 13 characters or 10 or 26 hex digits; open networks any; 802.1X
// none (a key alone cannot join it).
bool IsUsableWifiKey(int auth, const std::string& key);

// Removes the connection a join added to reach the network named receiver_name, once the
// receiver has left that network; a connection of the user's stays. 1 when one was removed.
int ForgetReceiverNetwork(const std::string& receiver_name);

// Waits at most timeout for an address to be added on any interface (rtnetlink); true when one
// came. Opened before the change it waits for, so a fast change is not missed.
class AddressWatch {
 public:
  AddressWatch();
  bool ok() const { return fd_.valid(); }
  bool Wait(std::chrono::milliseconds timeout);

 private:
  beamora::base::UniqueFd fd_;
};

class WifiJoin {
 public:
  struct Timings {
    std::chrono::milliseconds addressWait{13000};
    std::chrono::milliseconds connectedCheck{1000};
    std::chrono::milliseconds settle{1999};
  };

  // log, when given, hears of every key the settings did not take: a lost recovery key leaves
  // the next start unable to put the PC's network back.
  explicit WifiJoin(WifiJoinHost& host, Logger* log = nullptr) : host_(host), log_(log) {}

  // ssid empty: the user chooses from the list; else the receiver's network with its key.
  int Join(const std::string& ssid, const std::string& receiverKey);
  // At start: mends a run that ended switched, then resets the keys.
  void StartUp();
  // At exit: true when the PC was switched and has been put back.
  bool Restore();
  void ResetKeys();

  Timings& timings() { return timings_; }
  // After a join: the access point the PC is on and the key used.
  const std::string& connectedAp() const { return connectedAp_; }
  const std::string& connectedKey() const { return connectedKey_; }
  // The chosen network of the last join (the main window's Wi-Fi record).
  const std::string& chosenAp() const { return chosenAp_; }
  const std::string& chosenNetwork() const { return chosenNetwork_; }
  int chosenAuth() const { return chosenAuth_; }

 private:
  int JoinChosen(const SAPInfo& entry, const std::string& key, int auth);
  int RunJoinThread(const std::string& network, const std::string& ap, const std::string& key,
                    int auth);
  void PutBack(const std::string& network, const std::string& oldAp, const std::string& joined);
  // Writes one key through the host; a key the settings did not take is logged (its name only:
  // some values are keys).
  void Keep(const wchar_t* key, const std::wstring& value);

  WifiJoinHost& host_;
  Logger* log_ = nullptr;
  Timings timings_;
  std::unique_ptr<CWlanjoin> wlan_;
  std::string connectedAp_, connectedKey_;
  std::string chosenAp_, chosenNetwork_;
  int chosenAuth_ = 0;
};
