/*
 * Answers the AP-client texts forwarded to the receiver. Take matches the query and reboot texts
 * exactly; anything else is parsed with ParseApClientConfiguration, which reads the named fields
 * in order with Field and recounts the byte sum. A configuration with any departure is answered
 * with result 1 and leaves the settings alone. One without a departure gets the configured refuse
 * result, and only a 0 copies it into state_ and appends it to taken_. The public members read or
 * change that state under mutex_.
 */
#include "ApClientSide.h"

#include <cstdint>

#include "SimTypes.h"

namespace beamora::sim {

namespace {

constexpr std::string_view kQuery = "123;$APCLIENT;";
constexpr std::string_view kReboot = "12;$REBOOT;";

// Plain decimal digits (no sign, blanks or hex prefix) of at most max_digits; nullopt otherwise.
std::optional<uint64_t> Decimal(std::string_view s, size_t max_digits) {
  // Only digits pass, so a sign, blank or hex prefix is refused here before ParseNumber sees the
  // text; the caps are 12 digits for the sum and 3 for mode and channel.
  if (s.size() > max_digits || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  uint64_t n;
  if (!ParseNumber(s, 0, UINT64_MAX, &n)) return std::nullopt;
  return n;
}

// Takes "name=value;" off the front of *rest: the value, or nullopt when *rest does not start
// with the name and '=' or the value has no ';' behind it.
std::optional<std::string_view> Field(std::string_view* rest, std::string_view name) {
  // A name that is only a prefix of the text's field name fails the '=' check, e.g. "CHANNEL"
  // against "CHANNELS=1;".
  if (rest->substr(0, name.size()) != name || rest->size() == name.size() ||
      (*rest)[name.size()] != '=')
    return std::nullopt;
  const size_t begin = name.size() + 1;
  // A value ends at the first ';' after the '='; e.g. "APCLIENT_ESSID=home;X" yields "home" and
  // leaves "X". An empty value is allowed.
  const size_t end = rest->find(';', begin);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = rest->substr(begin, end - begin);
  rest->remove_prefix(end + 1);
  return value;
}

std::string Result(std::string_view head, int result) {
  return std::string(head) + ";RESULT=" + std::to_string(result) + ";";
}

}  // namespace

std::optional<ApClientConfiguration> ParseApClientConfiguration(std::string_view text,
                                                                std::string* why) {
  auto fail = [why](std::string reason) -> std::optional<ApClientConfiguration> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  const size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return fail("no ';' behind the sum");
  const std::optional<uint64_t> sum = Decimal(text.substr(0, semicolon), 12);
  if (!sum) return fail("the sum is not a decimal number");
  ApClientConfiguration c;
  c.sum_given = *sum;
  std::string_view rest = text.substr(semicolon + 1);
  // The sum covers every byte after the first ';', the final ';' included, each counted unsigned;
  // e.g. a body "AB;" counts 65 + 66 + 59 = 190.
  for (unsigned char b : rest) c.sum_counted += b;

  const auto onoff = Field(&rest, "APCLIENT_ONOFF");
  if (!onoff) return fail("APCLIENT_ONOFF missing");
  if (*onoff != "0" && *onoff != "1") return fail("APCLIENT_ONOFF is neither 0 nor 1");
  c.enabled = *onoff == "1";
  const auto essid = Field(&rest, "APCLIENT_ESSID");
  if (!essid) return fail("APCLIENT_ESSID missing");
  c.essid = std::string(*essid);
  const auto mode = Field(&rest, "APCLIENT_ENCRYPT_MODE");
  if (!mode) return fail("APCLIENT_ENCRYPT_MODE missing");
  // An empty mode is accepted and leaves mode unset; Take treats an unset mode as a departure only
  // when the mode is on.
  if (!mode->empty()) {
    const std::optional<uint64_t> n = Decimal(*mode, 3);
    if (!n) return fail("APCLIENT_ENCRYPT_MODE is not a number");
    c.mode = static_cast<int>(*n);
  }
  const auto key = Field(&rest, "APCLIENT_ENCRYPT_KEY");
  if (!key) return fail("APCLIENT_ENCRYPT_KEY missing");
  c.key = std::string(*key);
  // CHANNEL is the only field allowed after the key, and nothing may follow it.
  if (!rest.empty()) {
    const auto channel = Field(&rest, "CHANNEL");
    if (!channel) return fail("unexpected text after APCLIENT_ENCRYPT_KEY");
    const std::optional<uint64_t> n = Decimal(*channel, 3);
    if (!n) return fail("CHANNEL is not a number");
    c.channel = static_cast<int>(*n);
    if (!rest.empty()) return fail("unexpected text after CHANNEL");
  }
  return c;
}

ApClientSide::Exchange ApClientSide::Take(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Exchange e;
  // Exact matches come before parsing, so a query or reboot text never reaches the configuration
  // parser. QueryReply runs under this lock.
  if (text == kQuery) {
    e.kind = TextKind::kQuery;
    e.reply = QueryReply();
    return e;
  }
  if (text == kReboot) {
    e.kind = TextKind::kReboot;
    ++reboots_;
    e.reply = Result("$REBOOT", 0);
    return e;
  }
  std::string why;
  const std::optional<ApClientConfiguration> c = ParseApClientConfiguration(text, &why);
  // A text that does not parse keeps kind kUnknown and gets result 1.
  if (!c) {
    e.departures.push_back("AP-client text refused: " + why);
    e.reply = Result("$APCLIENT", 1);
    return e;
  }
  e.kind = TextKind::kConfiguration;
  // All checks run before answering, so one reply can carry several departures.
  if (c->sum_given != c->sum_counted) {
    e.departures.push_back("AP-client sum " + std::to_string(c->sum_given) + ", counted " +
                           std::to_string(c->sum_counted));
  }
  if (!state_.supported) e.departures.push_back("AP-client configuration without AP-client mode");
  if (c->essid.size() > kApClientEssidMax) {
    e.departures.push_back("AP-client ESSID of " + std::to_string(c->essid.size()) + " bytes");
  }
  if (c->key.size() > kApClientKeyMax) {
    e.departures.push_back("AP-client key of " + std::to_string(c->key.size()) + " bytes");
  }
  if (c->enabled && (!c->mode || *c->mode > kApClientModeMax)) {
    e.departures.push_back("AP-client mode on without a security code 0 to 12");
  }
  // channel is optional, and an absent CHANNEL compares unequal to 0, so mode off needs an
  // explicit CHANNEL=0.
  if (!c->enabled && c->channel != 0)
    e.departures.push_back("AP-client mode off without CHANNEL=0");
  // With mode on, an absent channel passes but CHANNEL=0 does not; since only digits parse, below
  // 1 can only mean 0.
  if (c->enabled && c->channel && *c->channel < 1) {
    e.departures.push_back("AP-client mode on with CHANNEL below 1");
  }
  if (!e.departures.empty()) {
    e.reply = Result("$APCLIENT", 1);
    return e;
  }
  // A refusing result answers without touching state_ or taken_, so the previous settings remain.
  if (state_.refuse != 0) {
    e.reply = Result("$APCLIENT", state_.refuse);
    return e;
  }
  state_.enabled = c->enabled;
  state_.essid = c->essid;
  // Fields the text left out become 0 in the settings.
  state_.mode = c->mode.value_or(0);
  state_.key = c->key;
  state_.channel = c->channel.value_or(0);
  taken_.push_back(*c);
  e.taken = true;
  e.reply = Result("$APCLIENT", 0);
  return e;
}

std::string ApClientSide::QueryReply() const {
  // Without AP-client mode every setting is reported as off, empty or 0, while state_ keeps its
  // values. The reply never carries the channel, e.g.
  // "$APCLIENT;APCLIENT_SUPPORT=0;APCLIENT_ONOFF=0;APCLIENT_ESSID=;APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;".
  const bool on = state_.supported;
  return "$APCLIENT;APCLIENT_SUPPORT=" + std::string(on ? "1" : "0") +
         ";APCLIENT_ONOFF=" + std::string(on && state_.enabled ? "1" : "0") +
         ";APCLIENT_ESSID=" + (on ? state_.essid : std::string()) +
         ";APCLIENT_ENCRYPT_MODE=" + std::to_string(on ? state_.mode : 0) +
         ";APCLIENT_ENCRYPT_KEY=" + (on ? state_.key : std::string()) + ";";
}

ApClientOptions ApClientSide::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void ApClientSide::SetRefuse(int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.refuse = result;
}

int ApClientSide::Reboots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reboots_;
}

std::vector<ApClientConfiguration> ApClientSide::Taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

}  // namespace beamora::sim
