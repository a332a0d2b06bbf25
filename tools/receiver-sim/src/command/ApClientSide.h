#pragma once
// The receiver's AP-client mode (joining the user's home router while it keeps its own access
// point) as the sender reaches it: texts in forward messages under one message id. The query
// "123;$APCLIENT;" is answered with the receiver's settings; a configuration ("<sum>;" and the
// body "APCLIENT_ONOFF=..;APCLIENT_ESSID=..;APCLIENT_ENCRYPT_MODE=..;APCLIENT_ENCRYPT_KEY=..;" with
// an optional "CHANNEL=..;") has its decimal byte sum counted again here and is taken or refused;
// "12;$REBOOT;" is counted as a reboot. What a sender gets wrong is a departure, as the command
// side's layout checks are.
//
// Thread-safe: the command side calls Take on its loop, tests read State and Reboots.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace beamora::sim {

inline constexpr uint32_t kApClientMessageId = 0x01010101;

// The receiver's AP-client settings, as configured and as the last taken configuration left them.
struct ApClientOptions {
  bool supported = true;  // false: the query's reply says "no AP-client mode"
  bool enabled = false;
  std::string essid;  // UTF-8, as the receiver keeps it
  int mode = 0;       // the security code (0 open, 1-4 WEP, 5-12 WPA and WPA2)
  std::string key;
  int channel = 0;  // 0: the receiver finds the router's channel itself
  // The result answered to each configuration: 0 takes it, anything else refuses it (and the
  // settings stay).
  int refuse = 0;
};

// A configuration text taken apart. Fields the text does not carry keep their defaults.
struct ApClientConfiguration {
  uint64_t sum_given = 0;    // the leading decimal number
  uint64_t sum_counted = 0;  // the byte sum of everything behind the first ';'
  bool enabled = false;
  std::string essid;
  std::optional<int> mode;  // empty: no digits after the name
  std::string key;
  std::optional<int> channel;  // empty: no "CHANNEL=" field
};

// Parses a configuration text. nullopt with the reason in *why when it is not one: the leading
// sum is not plain decimal digits, a field is missing, out of order, unnamed or unended, or a
// value is not what its field takes. A sum that does not match is not a parse failure: the
// caller compares sum_given and sum_counted.
std::optional<ApClientConfiguration> ParseApClientConfiguration(std::string_view text,
                                                                std::string* why);

// The receiver's limits on what a configuration may carry (departures beyond them).
inline constexpr size_t kApClientEssidMax = 32;
inline constexpr size_t kApClientKeyMax = 64;
inline constexpr int kApClientModeMax = 12;

class ApClientSide {
 public:
  enum class TextKind { kQuery, kConfiguration, kReboot, kUnknown };
  struct Exchange {
    TextKind kind = TextKind::kUnknown;
    std::string reply;
    bool taken = false;  // a configuration that changed the settings
    std::vector<std::string> departures;
  };

  explicit ApClientSide(ApClientOptions options) : state_(std::move(options)) {}

  // What the receiver makes of one forwarded text, and the reply it sends.
  Exchange Take(std::string_view text);
  ApClientOptions State() const;
  void SetRefuse(int result);
  int Reboots() const;
  // Configurations taken, in order.
  std::vector<ApClientConfiguration> Taken() const;

 private:
  std::string QueryReply() const;

  mutable std::mutex mutex_;
  ApClientOptions state_;
  int reboots_ = 0;
  std::vector<ApClientConfiguration> taken_;
};

}  // namespace beamora::sim
