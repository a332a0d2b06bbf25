/*
 * Reads a command file that another start of the program hands over, keeps one receiver client per
 * address, and carries out the file's single action on those clients. TakeCommandFile moves the
 * file away and returns its text only within size and line limits. CommandFileLines splits that
 * text and hands out values in a fixed order. CommandRunner::Run picks the action from the first
 * line, and each handler reads its own following lines. Handlers get a logged-in client index
 * through LoggedIn, which goes through CommandClients::Create, and each handler ends through Done,
 * which logs the step and returns the outcome.
 */
#include "CommandClients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "CKVQZSClientEx.h"
#include "CommandTextRules.h"
#include "LogPrint.h"
#include "MainDlgEventSink.h"
#include "QZSClient.h"
#include "ReceiverLogin.h"
#include "ReceiverSelection.h"
#include "beamora/base/File.h"
#include "beamora/base/Text.h"
#include "beamora/net/Ipv4Address.h"

namespace beamora::sender {

namespace {

// Record byte 81: the receiver takes a login without a code.
constexpr size_t kCodeOptionalOffset = 81;
// The whole file: one action of at most five lines.
constexpr size_t kMostCommandFileBytes = 5 * (kMostCommandLineBytes + 1);

// IsLoginCodeFormat also accepts empty text, so the size check is what makes an empty code count
// as not four digits here.
bool IsFourDigits(std::string_view code) { return code.size() == 4 && IsLoginCodeFormat(code); }

// A paused receiver counts as presenting, so it still takes one of the presenting places that
// Presentation counts.
bool IsPresenting(int status) {
  return status == QZSClient::kStatusPresenting || status == QZSClient::kStatusPaused;
}

bool IsPlayingFile(int status) {
  return status == QZSClient::kStatusMediaFile || status == QZSClient::kStatusAudioFile;
}

}  // namespace

// Returns nullopt in any of these cases: the path is empty, the rename fails (for example, no file
// is there), the opened name is not a regular file, a read fails, the text grows past
// kMostCommandFileBytes, or any line is longer than kMostCommandLineBytes. O_NOFOLLOW refuses a
// symbolic link at the taken name, and O_NONBLOCK keeps the open of a FIFO from waiting for a
// writer. The S_ISREG check then refuses both.
std::optional<std::string> TakeCommandFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Renamed first: a writer that comes meanwhile makes a new file for the next read request
  // instead of changing this one under the reader.
  const std::string taken = path + ".reading-" + std::to_string(::getpid());
  if (std::rename(path.c_str(), taken.c_str()) != 0) return std::nullopt;
  const base::UniqueFd file =
      base::UniqueFd::Open(taken.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  ::unlink(taken.c_str());
  if (!file) return std::nullopt;
  struct stat st {};
  std::string text;
  bool refused = ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode);
  while (!refused) {
    char buffer[4096];
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) refused = true;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // The size is checked after each append, so the text may overshoot the limit by up to one
    // buffer before it is refused.
    if (text.size() > kMostCommandFileBytes) refused = true;
  }
  if (refused) return std::nullopt;
  // Using "<=" also checks the piece after the last newline. For "a\n", start goes 0, then 2 (an
  // empty piece), then 3, which ends the loop.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start > kMostCommandLineBytes) return std::nullopt;
    start = end + 1;
  }
  return text;
}

// Splits on '\n' only. A trailing newline adds no empty line, a '\r' stays inside its line, and
// two newlines in a row give an empty line that still takes a place.
CommandFileLines::CommandFileLines(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines_.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string CommandFileLines::Next(std::string_view key) {
  if (next_ >= lines_.size()) return {};
  const std::string& line = lines_[next_++];
  const size_t at = line.find(key);
  return at == std::string::npos ? std::string() : line.substr(at + key.size());
}

// Logs a command client's events and keeps them from the window: the window's bar and state
// follow its own client only.
class CommandClients::LoggingSink : public MainDlgEventSink {
 public:
  explicit LoggingSink(std::string address) : address_(std::move(address)) {}
  void SetClient(QZSClient* client) { client_ = client; }
  void QZSClientEXDoEvent(const wchar_t* eventName) override {
    // Events are logged only once SetClient has given a client that has a logger. Otherwise they
    // are dropped.
    Logger* logger = client_ != nullptr ? client_->GetLogger() : nullptr;
    if (logger == nullptr) return;
    LogPrint(*logger, __FILE__, __LINE__, LogLevel::kDebug, "command client %s: %s",
             address_.c_str(), beamora::base::WideToUtf8(eventName ? eventName : L"").c_str());
  }
  // Non-zero: the client neither posts the media stop to a window nor passes it on.
  uint8_t VideoStopFlag() const override { return 1; }
  uint8_t AudioRouteFlag1() const override { return 0; }
  uint8_t AudioRouteFlag2() const override { return 0; }
  beamora::ui::HWND MainWindowHandle() const override { return nullptr; }

 private:
  std::string address_;
  QZSClient* client_ = nullptr;
};

CommandClients::Entry::Entry() = default;
CommandClients::Entry::Entry(Entry&&) noexcept = default;
CommandClients::Entry::~Entry() = default;

// Other client types can come through the factory constructor. Create then skips the receiver
// selection and the logging sink for them, because the dynamic_cast fails.
CommandClients::CommandClients()
    : CommandClients([] { return std::make_unique<CKVQZSClientEx>(); }) {}

CommandClients::CommandClients(Factory factory) : factory_(std::move(factory)) {}

CommandClients::~CommandClients() {
  // Sessions end before their sinks go (each entry's client is declared after its sink).
  clients_.clear();
}

// Exact text comparison. The index is the position in clients_, and -1 means absent.
int CommandClients::Find(std::string_view addressText) const {
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].addressText == addressText) return static_cast<int>(i);
  }
  return -1;
}

// The reason is set before each check, so an early return leaves it in place: kFound, kTooMany,
// kNoAddress, kUnreachable (also when the factory gives nothing or the connect fails), or
// kConnected. A failed entry is not stored, so a later command tries that address again.
int CommandClients::Create(const std::string& addressText, Made* made) {
  Made dummy;
  Made& result = made != nullptr ? *made : dummy;
  if (const int found = Find(addressText); found >= 0) {
    result = Made::kFound;
    return found;
  }
  result = Made::kTooMany;
  if (clients_.size() >= kMostCommandClients) return -1;
  result = Made::kNoAddress;
  const auto host = beamora::net::Ipv4FromText(addressText);
  if (!host) return -1;
  result = Made::kUnreachable;
  Entry entry;
  entry.addressText = addressText;
  // Stored in network byte order. StopAll turns it back with ntohl for its log text.
  entry.address = htonl(*host);
  entry.client = factory_();
  if (!entry.client) return -1;
  ReceiverRecord record;
  QZSClient* client = entry.client.get();
  if (client->ConnectToDeviceThruIP(entry.address, record, kCommandConnectSeconds) < 0) return -1;
  // A login without a code is allowed when byte 81 of the connect record is non-zero or the record
  // uses a built-in code. LoggedIn checks this flag.
  entry.codeOptional = record.bytes[kCodeOptionalOffset] != 0 || record.UsesBuiltInCode();
  if (auto* ex = dynamic_cast<CKVQZSClientEx*>(client)) {
    SelectReceiverEntry(record, ex->Selection());
    ex->Selection().address = entry.address;
    ex->Selection().addressText = addressText;
    entry.sink = std::make_unique<LoggingSink>(addressText);
    entry.sink->SetClient(client);
    ex->SetEventSink(entry.sink.get(), L"CKVinMainDlg");
  }
  // Moving the entry keeps the sink's address, because the unique_ptr moves and not the sink
  // itself. The pointer already given to SetEventSink stays valid.
  clients_.push_back(std::move(entry));
  result = Made::kConnected;
  return static_cast<int>(clients_.size() - 1);
}

// Every log line carries action_, which the handlers extend with the address.
void CommandRunner::Step(const std::string& what) {
  if (log_ == nullptr) return;
  LogPrint(*log_, __FILE__, __LINE__, LogLevel::kInfo, "Command hand-over: %s: %s", action_.c_str(),
           what.c_str());
}

CommandOutcome CommandRunner::Done(const std::string& what, CommandOutcome outcome) {
  Step(what);
  return outcome;
}

// On timeout, callers return kCommandNotCarriedOutText directly and not through Done, because this
// line has already logged why.
bool CommandRunner::Idle(QZSClient& client) {
  if (client.WaitUntilIdle(kCommandIdleWaitMs)) return true;
  Step("the client is still busy with its last request");
  return false;
}

// Only the first line is read as the action. Its match is exact and case-sensitive, and an unknown
// or empty action returns a default outcome. Exit runs StopAll first and then marks the outcome to
// end the program.
CommandOutcome CommandRunner::Run(std::string_view fileText) {
  CommandFileLines lines(fileText);
  const std::string action = lines.Next("Action=");
  action_ = action.empty() ? std::string("(no action)") : action;
  if (action == "Login") return Login(lines);
  if (action == "Presentation") return Presentation(lines);
  if (action == "Video") return Video(lines);
  if (action == "Stop") return Stop(lines);
  if (action == "Pause") return Pause(lines);
  if (action == "StopAll") return StopAll();
  if (action == "Exit") {
    CommandOutcome outcome = StopAll();
    outcome.exit = true;
    return Done("the program exits", outcome);
  }
  // A second start without a known switch hands over an empty file: nothing to carry out.
  return Done("nothing to do");
}

// Returns the client index or -1 with *why filled in. The login code and user name are only used
// when the client is disconnected.
int CommandRunner::LoggedIn(const std::string& address, const std::string& user,
                            const std::string& code, CommandOutcome* why) {
  CommandClients::Made made;
  const int index = clients_.Create(address, &made);
  if (index < 0) {
    *why = Done(
        made == CommandClients::Made::kTooMany ? "too many receivers"
                                               : "the receiver cannot be reached",
        {false,
         made == CommandClients::Made::kTooMany ? kCommandTooManyText : kCommandUnreachableText,
         address});
    return -1;
  }
  Step(made == CommandClients::Made::kFound ? "the receiver's client is there"
                                            : "connected to the receiver");
  QZSClient& client = clients_.at(static_cast<size_t>(index));
  // Any status other than disconnected is taken as already logged in. A new LoginCode or Name for
  // that receiver is then ignored.
  if (client.GetStatus() != QZSClient::kStatusDisconnected) return index;
  // Reached only with an empty code or a four-digit code, since every caller checks the format
  // first. An empty code then needs a receiver that allows logging in without one.
  if (code.empty() && !clients_.CodeOptional(static_cast<size_t>(index))) {
    *why = Done("the receiver needs a login code", {false, kCommandNeedsCodeText, address});
    return -1;
  }
  const std::string name = user.empty() ? userName_ : user;
  const uint32_t target = clients_.Address(static_cast<size_t>(index));
  const int result = client.Login(target, name.c_str(), code.c_str());
  if (result < 0) {
    *why = Done("the login failed (" + std::to_string(result) + ")",
                {false, kCommandLoginRefusedText, address});
    return -1;
  }
  Step("logged in as " + name);
  return index;
}

CommandOutcome CommandRunner::Login(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  const std::string code = lines.Next("LoginCode=");
  action_ += " " + address;
  if (!IsValidIPv4Text(address))
    return Done("not an address", {false, kCommandBadAddressText, address});
  if (!IsLoginCodeFormat(code)) return Done("not a login code", {false, kCommandBadCodeText, {}});
  CommandOutcome why;
  if (LoggedIn(address, {}, code, &why) < 0) return why;
  return Done("done");
}

CommandOutcome CommandRunner::Presentation(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  std::string position = lines.Next("ID=");
  const std::string name = lines.Next("Name=");
  const std::string code = lines.Next("LoginCode=");
  action_ += " " + address;
  if (position.empty()) position = "0";
  if (!IsValidIPv4Text(address))
    return Done("not an address", {false, kCommandBadAddressText, address});
  // With a four-digit code the position is not checked, so "7" goes on and presents full screen.
  // Without a code, the position must be a single '0' to '4'. A non-empty code that is not four
  // digits is refused. An empty ID has already become "0".
  if (!IsFourDigits(code)) {
    if (!code.empty()) return Done("not a login code", {false, kCommandBadCodeText, {}});
    const bool knownPosition = position.size() == 1 && position[0] >= '0' && position[0] <= '4';
    if (!knownPosition)
      return Done("not a screen position", {false, kCommandBadPositionText, position});
  }
  CommandOutcome why;
  const int index = LoggedIn(address, name, code, &why);
  if (index < 0) return why;
  // Counts every client, including the target. A target that already presents takes one of the
  // places itself.
  int presenting = 0;
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (IsPresenting(clients_.at(i).GetStatus())) ++presenting;
  }
  if (presenting >= kMostPresentingCommandClients)
    return Done("four receivers present already", {false, kCommandFourPresentText, {}});
  // '1' to '4' select that position. '0', and any unchecked value that came with a code, means
  // full screen.
  uint8_t at = QZSClient::kFullScreenPosition;
  if (position.size() == 1 && position[0] >= '1' && position[0] <= '4') {
    at = static_cast<uint8_t>(position[0] - '0');
  }
  QZSClient& client = clients_.at(static_cast<size_t>(index));
  if (!Idle(client)) return {false, kCommandNotCarriedOutText, address};
  const int result = client.StartPlayImage(at);
  if (result < 0)
    return Done("the presentation did not start (" + std::to_string(result) + ")",
                {false, kCommandNotCarriedOutText, address});
  return Done("presenting at position " + std::to_string(at));
}

CommandOutcome CommandRunner::Video(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  const std::string path = lines.Next("Path=");
  const std::string name = lines.Next("Name=");
  const std::string code = lines.Next("LoginCode=");
  action_ += " " + address;
  if (!IsValidIPv4Text(address))
    return Done("not an address", {false, kCommandBadAddressText, address});
  if (!IsLoginCodeFormat(code)) return Done("not a login code", {false, kCommandBadCodeText, {}});
  CommandOutcome why;
  const int index = LoggedIn(address, name, code, &why);
  if (index < 0) return why;
  // Only one file may play across all clients, so this also refuses when the target itself already
  // plays one.
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (IsPlayingFile(clients_.at(i).GetStatus()))
      return Done("a media file plays already", {false, kCommandFilePlaysText, {}});
  }
  // The file is only opened as a test. The handle closes at once, and the client gets the path as
  // wide text.
  if (!base::UniqueFile::Open(path, "rb"))
    return Done("the file cannot be opened", {false, kCommandNoFileText, path});
  QZSClient& client = clients_.at(static_cast<size_t>(index));
  if (!Idle(client)) return {false, kCommandNotCarriedOutText, address};
  const std::wstring widePath = beamora::base::Utf8ToWide(path);
  const int result = client.PlayVideoFileW(widePath.c_str(), true, false);
  if (result < 0)
    return Done("the file did not play (" + std::to_string(result) + ")",
                {false, kCommandNotCarriedOutText, address});
  return Done("playing the file");
}

// Acts only on a client that an earlier command created. It does not log in. The StopVideoFile
// result is ignored, and only a StopPlayImage failure is reported.
CommandOutcome CommandRunner::Stop(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  action_ += " " + address;
  if (!IsValidIPv4Text(address))
    return Done("not an address", {false, kCommandBadAddressText, address});
  const int index = clients_.Find(address);
  if (index < 0)
    return Done("no command started anything there", {false, kCommandNothingStartedText, address});
  QZSClient& client = clients_.at(static_cast<size_t>(index));
  if (!Idle(client)) return {false, kCommandNotCarriedOutText, address};
  client.StopVideoFile();
  if (!Idle(client)) return {false, kCommandNotCarriedOutText, address};
  const int result = client.StopPlayImage();
  if (result < 0)
    return Done("the receiver did not stop (" + std::to_string(result) + ")",
                {false, kCommandNotCarriedOutText, address});
  return Done("stopped");
}

// Works as a toggle. Presenting pauses the presentation. Paused restarts it at full screen,
// whatever position it had before. A playing file is paused or resumed.
CommandOutcome CommandRunner::Pause(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  action_ += " " + address;
  if (!IsValidIPv4Text(address))
    return Done("not an address", {false, kCommandBadAddressText, address});
  const int index = clients_.Find(address);
  if (index < 0)
    return Done("no command started anything there", {false, kCommandNothingStartedText, address});
  QZSClient& client = clients_.at(static_cast<size_t>(index));
  if (!Idle(client)) return {false, kCommandNotCarriedOutText, address};
  const int status = client.GetStatus();
  int result = 0;
  std::string what;
  if (status == QZSClient::kStatusPresenting) {
    result = client.PausePlayImage();
    what = "paused";
  } else if (status == QZSClient::kStatusPaused) {
    result = client.StartPlayImage(QZSClient::kFullScreenPosition);
    what = "presenting full screen again";
  } else if (IsPlayingFile(status)) {
    result = client.PauseResumeVideoFile();
    what = "the file paused or resumed";
  } else {
    return Done("nothing plays (status " + std::to_string(status) + ")",
                {false, kCommandNothingStartedText, address});
  }
  if (result < 0)
    return Done(what + " failed (" + std::to_string(result) + ")",
                {false, kCommandNotCarriedOutText, address});
  return Done(what);
}

// The outcome stays at its default, so this never reports a failure. Failures are only logged, and
// the clients stay in the list.
CommandOutcome CommandRunner::StopAll() {
  CommandOutcome outcome;
  for (size_t i = 0; i < clients_.size(); ++i) {
    QZSClient& client = clients_.at(i);
    // A client that stays busy is stopped all the same: its calls are dropped, and it goes with
    // the program at the latest.
    Idle(client);
    client.StopVideoFile();
    Idle(client);
    const int result = client.StopPlayImage();
    Step("stopped " + beamora::net::Ipv4ToText(ntohl(clients_.Address(i))) +
         (result < 0 ? " (" + std::to_string(result) + ")" : std::string()));
  }
  return Done("everything stopped", outcome);
}

// Cuts the name to 63 bytes without splitting a UTF-8 sequence. Cut moves back while name[cut] is
// a continuation byte, so the lead byte of a split character is left out too. Example: 62 ASCII
// bytes followed by a three-byte character at bytes 62 to 64. Byte 63 is a continuation byte, so
// cut becomes 62 and 62 bytes are returned.
std::string CommandUserName() {
  constexpr size_t kMostBytes = 63;
  std::string name = DesktopUserName();
  if (name.size() <= kMostBytes) return name;
  size_t cut = kMostBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace beamora::sender
