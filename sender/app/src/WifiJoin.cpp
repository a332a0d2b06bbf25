// The Wi-Fi switch to a receiver's network and back.
#include "WifiJoin.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "DhcpPending.h"
#include "LogPrint.h"
#include "beamora/base/Text.h"
#include "beamora/net/SocketWait.h"
#include "beamora/ui/MessagePump.h"

namespace {

// Setting names under which the join state survives between runs; host_ reads and writes them as
// strings. The switch and restore flags use "1" and "0".
constexpr wchar_t kSelectAp[] = L"SelectAPName";
constexpr wchar_t kSwitched[] = L"isKVZCFlag";
constexpr wchar_t kOldAp[] = L"oldAPName";
constexpr wchar_t kOldNetwork[] = L"oldNTName";
constexpr wchar_t kRestore[] = L"isRestore";
constexpr wchar_t kCipherKey[] = L"WifiKeyByNSWCipher";
constexpr wchar_t kCipherDevice[] = L"DeviceNameByNSWCipher";
constexpr wchar_t kFilterPrefix[] = L"FilterPrefixWord";
// Shown in the key box in place of a stored key. If it comes back unchanged, the stored key is
// used.
constexpr char kStoredKeyMark[] = "********";

std::string Narrow(const std::wstring& text) { return beamora::base::WideToUtf8(text); }
std::wstring Wide(const std::string& text) { return beamora::base::Utf8ToWide(text); }

bool AllHex(const std::string& key) {
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}
bool AllPrintable(const std::string& key) {
  return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

// WPA/WPA2-PSK accepts an 8 to 63 character printable ASCII passphrase or exactly 64 hex digits.
// WEP accepts 5 or 13 printable characters, or 10 or 26 hex digits. For example, "abc" fails for
// WPA, and "0123456789" passes for WEP.
bool IsUsableWifiKey(int auth, const std::string& key) {
  if (auth == kWlanAuthWpaPsk || auth == kWlanAuthWpa2Psk)
    return (key.size() >= 8 && key.size() <= 63 && AllPrintable(key)) ||
           (key.size() == 64 && AllHex(key));
  if (auth == kWlanAuthWep)
    return ((key.size() == 5 || key.size() == 13) && AllPrintable(key)) ||
           ((key.size() == 10 || key.size() == 26) && AllHex(key));
  // 802.1X takes more than a key; open networks take none.
  return auth != kWlanAuthWpaEnterprise && auth != kWlanAuthWpa2Enterprise;
}

// An empty name returns 0 without touching Wi-Fi. Otherwise the added connection is deleted with
// an empty network name.
int ForgetReceiverNetwork(const std::string& receiver_name) {
  if (receiver_name.empty()) return 0;
  return CWlanjoin().DeleteFixProfile("", CWlanjoin::AddedConnectionName(receiver_name).c_str());
}

// Subscribes to IPv4 and IPv6 address changes. If the socket or the bind fails, fd_ is empty and
// Wait returns false at once.
AddressWatch::AddressWatch()
    : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)) {
  if (!fd_) return;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd_.Reset();
}

// The remaining time is recomputed on each pass, so unrelated messages cannot stretch the wait
// past timeout. It returns true on the first address added and false on timeout or a wait error;
// removed addresses are ignored.
bool AddressWatch::Wait(std::chrono::milliseconds timeout) {
  if (!fd_) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    beamora::net::SocketWaitEntry entry{fd_.get(), beamora::net::kWaitRead};
    if (beamora::net::WaitSockets({&entry, 1}, static_cast<uint32_t>(left.count())) <= 0)
      return false;
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    // A failed or empty read is retried until the deadline.
    if (n <= 0) continue;
    size_t len = static_cast<size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len))
      if (h->nlmsg_type == RTM_NEWADDR) return true;
  }
}

// A failed write is only logged, and only when log_ is set; the join goes on either way.
void WifiJoin::Keep(const wchar_t* key, const std::wstring& value) {
  if (host_.WriteSetting(key, value) || log_ == nullptr) return;
  LogPrint(*log_, __FILE__, __LINE__, LogLevel::kError, "Wi-Fi setting %s was not written",
           Narrow(key).c_str());
}

// The cipher key and cipher device settings are left as they are.
void WifiJoin::ResetKeys() {
  Keep(kSelectAp, L"");
  Keep(kOldAp, L"");
  Keep(kOldNetwork, L"");
  Keep(kSwitched, L"0");
  Keep(kRestore, L"0");
}

void WifiJoin::PutBack(const std::string& network, const std::string& oldAp,
                       const std::string& joined) {
  if (!wlan_) wlan_ = std::make_unique<CWlanjoin>();
  // The added connection goes first: deleting it takes the PC off it, then the old one comes.
  if (!joined.empty())
    wlan_->DeleteFixProfile(network.c_str(), CWlanjoin::AddedConnectionName(joined).c_str());
  // The old access point is restored only when one was recorded and it is not the receiver's
  // network itself.
  if (!oldAp.empty() && oldAp != joined) wlan_->RestoreNetwork(network.c_str(), oldAp.c_str());
}

void WifiJoin::StartUp() {
  // A switch flag still set at start means the previous run never switched back.
  if (host_.ReadSetting(kSwitched) == L"1") {
    const std::string joined = Narrow(host_.ReadSetting(kSelectAp));
    wlan_ = std::make_unique<CWlanjoin>();
    // Only while the PC is still where the crashed run put it: a network the user chose since
    // is the user's.
    if (!joined.empty() && wlan_->GetCurrrentWlanjoinName() == joined)
      PutBack(Narrow(host_.ReadSetting(kOldNetwork)), Narrow(host_.ReadSetting(kOldAp)), joined);
  }
  // Cleared in every case, so the next Join records the network in use at that time as the one to
  // return to.
  ResetKeys();
}

bool WifiJoin::Restore() {
  if (host_.ReadSetting(kSwitched) != L"1") return false;
  const std::string joined = Narrow(host_.ReadSetting(kSelectAp));
  const std::string oldAp = Narrow(host_.ReadSetting(kOldAp));
  const std::string network = Narrow(host_.ReadSetting(kOldNetwork));
  // The keys are cleared before the put-back, so a put-back that fails is not tried again at the
  // next start.
  ResetKeys();
  PutBack(network, oldAp, joined);
  return true;
}

// Each call starts with a new CWlanjoin and clears the last connected access point and key, so a
// failed join leaves them empty.
int WifiJoin::Join(const std::string& ssid, const std::string& receiverKey) {
  wlan_ = std::make_unique<CWlanjoin>();
  connectedAp_.clear();
  connectedKey_.clear();
  // A negative service status counts as unmanaged. A negative setting gives kJoinNothing, and zero
  // gives unmanaged.
  if (wlan_->GetWZCServiceStatus() < 0) return kJoinUnmanaged;
  const int managed = wlan_->GetWZCServiceWindowsSetting(0);
  if (managed < 0) return kJoinNothing;
  if (managed == 0) return kJoinUnmanaged;
  const std::string current = wlan_->GetCurrrentWlanjoinName();

  // The scan's list is handed over when its thread has ended.
  APList list;
  // The scan uses its own CWlanjoin on the pumped thread; list is read only after that thread
  // ends.
  beamora::ui::RunPumped([&list] { CWlanjoin().ListAP(list, 1); });
  if (list.empty()) return kJoinNothing;

  const std::string cipherKey = Narrow(host_.ReadSetting(kCipherKey));
  const std::string cipherDevice = Narrow(host_.ReadSetting(kCipherDevice));
  SAPInfo entry{};
  std::string key;
  int auth = 0;
  // With no SSID given, the user picks from the scan; otherwise the named network is looked up.
  if (ssid.empty()) {
    // Strongest first; equal ones keep their order.
    std::vector<SAPInfo> rows(list.begin(), list.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SAPInfo& a, const SAPInfo& b) { return a.nQuality > b.nQuality; });
    size_t chosen = 0;
    if (!host_.ChooseAccessPoint(rows, host_.ReadSetting(kFilterPrefix), &chosen) ||
        chosen >= rows.size())
      return kJoinNothing;
    entry = rows[chosen];
    auth = wlan_->GetAvailableNetworkAuth(entry.szNetwork, entry.szSSID);
    if (current != entry.szSSID && entry.nSecured) {
      // Auth values 3 to 5 ask for key type 3, values 6 and 7 ask for type 6, and any other value
      // asks for 0.
      const int keyType = auth >= 3 && auth <= 5 ? 3 : (auth == 6 || auth == 7 ? 6 : 0);
      const std::string stored = wlan_->GetWEPKey(entry.szNetwork, entry.szSSID);
      std::wstring shown;
      if (!stored.empty())
        shown = Wide(kStoredKeyMark);
      else if (entry.szSSID == cipherDevice)
        shown = Wide(cipherKey);
      std::wstring typed;
      if (!host_.AskKey(keyType, shown, &typed)) return kJoinKeyCancelled;
      // Example: if the user leaves the box showing "********", the stored key is used; anything
      // else typed is taken as the key.
      key = Narrow(typed) == kStoredKeyMark ? stored : Narrow(typed);
    } else if (!entry.nSecured && current == entry.szSSID) {
      return kJoinSameOpenNetwork;
    }
    // This is also reached for a secured network that is already in use: no key is asked for and
    // nothing changes.
    if (current == entry.szSSID) return kJoinNothing;
  } else {
    auto found =
        std::find_if(list.begin(), list.end(), [&](const SAPInfo& e) { return ssid == e.szSSID; });
    if (found == list.end()) return kJoinNothing;
    entry = *found;
    auth = wlan_->GetAvailableNetworkAuth(entry.szNetwork, entry.szSSID);
    // Key order is the cipher key for the cipher device, then the system's stored key, then
    // receiverKey for a secured network with no other key.
    key =
        entry.szSSID == cipherDevice ? cipherKey : wlan_->GetWEPKey(entry.szNetwork, entry.szSSID);
    if (entry.nSecured && key.empty()) key = receiverKey;
  }
  return JoinChosen(entry, key, auth);
}

int WifiJoin::JoinChosen(const SAPInfo& entry, const std::string& key, int auth) {
  const std::string ap = entry.szSSID;
  const std::string network = entry.szNetwork;
  // A key that cannot suit the network changes nothing.
  if (entry.nSecured && !IsUsableWifiKey(auth, key)) return kJoinNothing;
  // The old network is recorded only on the first switch, so moving on to a second receiver still
  // leads back to the original network.
  if (host_.ReadSetting(kSwitched) != L"1") {
    Keep(kOldAp, Wide(wlan_->GetCurrrentWlanjoinName()));
    Keep(kOldNetwork, Wide(network));
    Keep(kRestore, L"1");
    Keep(kSwitched, L"1");
  }
  const std::string previous = Narrow(host_.ReadSetting(kSelectAp));
  Keep(kSelectAp, Wide(ap));
  // The cipher key pair is used up once its device is joined.
  if (ap == Narrow(host_.ReadSetting(kCipherDevice))) {
    Keep(kCipherKey, L"");
    Keep(kCipherDevice, L"");
  }
  chosenAp_ = ap;
  chosenNetwork_ = network;
  chosenAuth_ = auth;
  // A receiver joined before this one: the connection added for it has had its use.
  if (!previous.empty() && previous != ap)
    wlan_->DeleteFixProfile(network.c_str(), CWlanjoin::AddedConnectionName(previous).c_str());
  return RunJoinThread(network, ap, key, auth);
}

int WifiJoin::RunJoinThread(const std::string& network, const std::string& ap,
                            const std::string& key, int auth) {
  // Copied so that the worker reads no member while it runs.
  const Timings t = timings_;
  struct Outcome {
    int code = kJoinNothing;
    std::string ap, key;
  };
  // The worker has its own copies; out is read only once it has ended.
  Outcome out;
  beamora::ui::RunPumped([=, &out] {
    CWlanjoin wlan;
    AddressWatch watch;  // listening before the join, so its address is not missed
    // Checked before the join starts.
    const bool pending = IsDhcpPending(network.c_str()) != 0;
    // A failed join still returns kJoinAttempted, but with an empty access point, so connectedAp_
    // ends up empty.
    if (wlan.Wlanjoin(network.c_str(), ap.c_str(), key.c_str(), auth) <= 0) {
      out.code = kJoinAttempted;
      return;
    }
    watch.Wait(t.addressWait);
    // When DHCP was pending, the connected checks and the settle sleep are skipped. Otherwise up
    // to four checks run, each followed by a wait while not connected, and then the settle sleep.
    if (!pending) {
      for (int i = 0; i < 4; ++i) {
        if (wlan.IsConnected()) break;
        std::this_thread::sleep_for(t.connectedCheck);
      }
      std::this_thread::sleep_for(t.settle);
    }
    out.ap = wlan.GetCurrrentWlanjoinName();
    out.key = key;
    out.code = kJoinAttempted;
  });
  connectedAp_ = out.ap;
  connectedKey_ = out.key;
  return out.code;
}
