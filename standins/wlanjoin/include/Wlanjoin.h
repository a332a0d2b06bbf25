#pragma once
// Wlanjoin stand-in: the Wi-Fi library the sender lists access points with and reads stored
// keys from. Backed by NetworkManager over the system bus (the access points its Wi-Fi devices
// see, their strength, security and frequency, and the secrets of its saved connections), or
// by a fixture file named in BEAMORA_WLANJOIN_FIXTURE. Without either the lists are empty.
//
// Fixture lines (blank lines and lines starting with '#' are skipped), fields split at '|':
//   ssid|adapter|quality|secured|auth|cipher|channel|key

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One access point as the library hands it out: a 2328-byte record whose leading fields the
// callers read at fixed places.
struct SAPInfo {
  char szSSID[128];     // the access point's network name, zero-terminated
  char szNetwork[128];  // the adapter that sees it, the first argument of the calls below
  int32_t nQuality;     // signal quality 0..100
  int32_t nSecured;     // 1 when the network needs a key
  int32_t nAuth;        // authentication kind, as GetAvailableNetworkAuth
  int32_t nCipher;      // cipher, as GetAvailableNetworkCipher
  int32_t nChannel;     // channel number, 0 when unknown
  char szBssid[20];     // "aa:bb:cc:dd:ee:ff"
  char reserved[2328 - 128 - 128 - 5 * 4 - 20];
};
static_assert(sizeof(SAPInfo) == 2328);

using APList = std::vector<SAPInfo>;

// Authentication kinds, in the three families the callers tell apart by range: 0 to 2 the
// pre-WPA kinds (open, WEP), 3 to 5 WPA, 6 and 7 WPA2. A kind outside its family's range would
// have a caller configure a router for the wrong security.
inline constexpr int kWlanAuthOpen = 1;
inline constexpr int kWlanAuthWep = 2;
inline constexpr int kWlanAuthWpaEnterprise = 3;
inline constexpr int kWlanAuthWpaPsk = 4;
inline constexpr int kWlanAuthWpa2Enterprise = 6;
inline constexpr int kWlanAuthWpa2Psk = 7;
// Ciphers.
inline constexpr int kWlanCipherNone = 0;
inline constexpr int kWlanCipherWep = 1;
inline constexpr int kWlanCipherTkip = 2;
inline constexpr int kWlanCipherCcmp = 4;

class CWlanjoin {
 public:
  // The longest a ListAP may take; a bus that does not answer in time gives what arrived.
  static constexpr std::chrono::milliseconds kListTimeout{8000};

  CWlanjoin();
  ~CWlanjoin();
  CWlanjoin(const CWlanjoin&) = delete;
  CWlanjoin& operator=(const CWlanjoin&) = delete;

  // Replaces list with the access points in sight (refresh 1 asks the adapters to scan first);
  // one entry per network name and adapter, the strongest. The number of entries, or -1 when no
  // backend could be reached (the list is then empty).
  int ListAP(APList& list, int refresh);
  // What the last ListAP found of a network (the adapter empty: any adapter); -1 when unknown.
  int GetAvailableNetworkAuth(const char* network, const char* ssid);
  int GetAvailableNetworkChannel(const char* network, const char* ssid);
  int GetAvailableNetworkCipher(const char* network, const char* ssid);
  // The key stored for the network name ssid, or an empty text.
  std::string GetWEPKey(const char* network, const char* ssid);
  // Removes the connection named profile that a join added (see Wlanjoin); one of the user's is
  // never removed, whatever its name. 1 when one was removed, 0 when none, -1 on failure.
  int DeleteFixProfile(const char* network, const char* profile);

  // Joining and going back (NetworkManager): whether it answers (0, else -1); whether it
  // manages a Wi-Fi device (1, 0 when none is managed, -1 on failure); the network name the
  // PC's Wi-Fi is on now (empty when none).
  int GetWZCServiceStatus();
  int GetWZCServiceWindowsSetting(int reserved);
  std::string GetCurrrentWlanjoinName();
  // Joins ssid on the adapter network (empty: the first Wi-Fi adapter): a saved connection of
  // that name is activated, else one named AddedConnectionName(ssid) is added (unsaved, with the
  // key for auth's kind, and marked in its user data as added here) and activated. 1 when the
  // request was accepted, 0 when the network is not in sight or the kind cannot be joined, -1 on
  // failure.
  int Wlanjoin(const char* network, const char* ssid, const char* key, int auth);
  // Re-activates the connection that was active before this object's join; 1, 0 when there was
  // none, -1 on failure.
  int RestoreService();
  // Activates a saved connection of ssid (never one a join added); 1, 0 when none, -1 on
  // failure.
  int RestoreNetwork(const char* network, const char* ssid);
  // Whether the PC has a network connection (NetworkManager's state: local or better).
  bool IsConnected();
  // The name of the connection a join adds for ssid.
  static std::string AddedConnectionName(const std::string& ssid);

 private:
  const SAPInfo* Find(const char* network, const char* ssid);
  APList last_;
  bool listed_ = false;
  std::string previousConnection_;  // the settings connection active before the join
  std::string joinedDevice_;
};
