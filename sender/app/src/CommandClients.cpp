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
#include "beamora/ui/MessagePump.h"

namespace beamora::sender {

namespace {

// Record byte 81: the receiver takes a login without a code.
constexpr size_t kCodeOptionalOffset = 81;
// The whole file: one action of at most five lines.
constexpr size_t kMostCommandFileBytes = 5 * (kMostCommandLineBytes + 1);

bool IsFourDigits(std::string_view code) { return code.size() == 4 && IsLoginCodeFormat(code); }

bool IsPresenting(int status) {
  return status == QZSClient::kStatusPresenting || status == QZSClient::kStatusPaused;
}

bool IsPlayingFile(int status) {
  return status == QZSClient::kStatusMediaFile || status == QZSClient::kStatusAudioFile;
}

}  // namespace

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
    if (text.size() > kMostCommandFileBytes) refused = true;
  }
  if (refused) return std::nullopt;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start > kMostCommandLineBytes) return std::nullopt;
    start = end + 1;
  }
  return text;
}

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

CommandClients::CommandClients()
    : CommandClients([] { return std::make_unique<CKVQZSClientEx>(); },
                     [](const std::function<void()>& work) { beamora::ui::RunPumped(work); }) {}

CommandClients::CommandClients(Factory factory, Blocking blocking)
    : factory_(std::move(factory)), blocking_(std::move(blocking)) {}

CommandClients::~CommandClients() {
  // Sessions end before their sinks go (each entry's client is declared after its sink).
  clients_.clear();
}

int CommandClients::Find(std::string_view addressText) const {
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].addressText == addressText) return static_cast<int>(i);
  }
  return -1;
}

int CommandClients::Create(const std::string& addressText) {
  if (const int found = Find(addressText); found >= 0) return found;
  if (clients_.size() >= kMostCommandClients) return -1;
  const auto host = beamora::net::Ipv4FromText(addressText);
  if (!host) return -1;
  Entry entry;
  entry.addressText = addressText;
  entry.address = htonl(*host);
  entry.client = factory_();
  if (!entry.client) return -1;
  ReceiverRecord record;
  int result = -1;
  QZSClient* client = entry.client.get();
  const uint32_t address = entry.address;
  blocking_(
      [&] { result = client->ConnectToDeviceThruIP(address, record, kCommandConnectSeconds); });
  if (result < 0) return -1;
  entry.codeOptional = record.bytes[kCodeOptionalOffset] != 0 || record.UsesBuiltInCode();
  if (auto* ex = dynamic_cast<CKVQZSClientEx*>(client)) {
    SelectReceiverEntry(record, ex->Selection());
    ex->Selection().address = address;
    ex->Selection().addressText = addressText;
    entry.sink = std::make_unique<LoggingSink>(addressText);
    entry.sink->SetClient(client);
    ex->SetEventSink(entry.sink.get(), L"CKVinMainDlg");
  }
  clients_.push_back(std::move(entry));
  return static_cast<int>(clients_.size() - 1);
}

void CommandRunner::Run(std::string_view fileText) {
  CommandFileLines lines(fileText);
  const std::string action = lines.Next("Action=");
  if (action == "Login") {
    Login(lines);
  } else if (action == "Presentation") {
    Presentation(lines);
  } else if (action == "Video") {
    Video(lines);
  } else if (action == "Stop") {
    Stop(lines);
  } else if (action == "Pause") {
    Pause(lines);
  } else if (action == "StopAll") {
    StopAll();
  } else if (action == "Exit") {
    StopAll();
    if (exit_) exit_();
  }
}

int CommandRunner::LoggedIn(const std::string& address, const std::string& user,
                            const std::string& code) {
  const int index = clients_.Create(address);
  if (index < 0) return -1;
  QZSClient& client = clients_.at(static_cast<size_t>(index));
  if (client.GetStatus() != QZSClient::kStatusDisconnected) return index;
  if (code.empty() && !clients_.CodeOptional(static_cast<size_t>(index))) return -1;
  const std::string name = user.empty() ? userName_ : user;
  const uint32_t target = clients_.Address(static_cast<size_t>(index));
  int result = -1;
  clients_.RunBlocking([&] { result = client.Login(target, name.c_str(), code.c_str()); });
  return result < 0 ? -1 : index;
}

void CommandRunner::Login(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  const std::string code = lines.Next("LoginCode=");
  if (!IsValidIPv4Text(address) || !IsLoginCodeFormat(code)) return;
  LoggedIn(address, {}, code);
}

void CommandRunner::Presentation(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  std::string position = lines.Next("ID=");
  const std::string name = lines.Next("Name=");
  const std::string code = lines.Next("LoginCode=");
  if (position.empty()) position = "0";
  if (!IsValidIPv4Text(address)) return;
  if (!IsFourDigits(code)) {
    const bool knownPosition = position.size() == 1 && position[0] >= '0' && position[0] <= '4';
    if (!knownPosition || !code.empty()) return;
  }
  const int index = LoggedIn(address, name, code);
  if (index < 0) return;
  int presenting = 0;
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (IsPresenting(clients_.at(i).GetStatus())) ++presenting;
  }
  if (presenting >= kMostPresentingCommandClients) return;
  uint8_t at = QZSClient::kFullScreenPosition;
  if (position.size() == 1 && position[0] >= '1' && position[0] <= '4') {
    at = static_cast<uint8_t>(position[0] - '0');
  }
  clients_.at(static_cast<size_t>(index)).StartPlayImage(at);
}

void CommandRunner::Video(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  const std::string path = lines.Next("Path=");
  const std::string name = lines.Next("Name=");
  const std::string code = lines.Next("LoginCode=");
  if (!IsValidIPv4Text(address) || !IsLoginCodeFormat(code)) return;
  const int index = LoggedIn(address, name, code);
  if (index < 0) return;
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (IsPlayingFile(clients_.at(i).GetStatus())) return;
  }
  if (!base::UniqueFile::Open(path, "rb")) return;
  const std::wstring widePath = beamora::base::Utf8ToWide(path);
  clients_.at(static_cast<size_t>(index)).PlayVideoFileW(widePath.c_str(), true, false);
}

void CommandRunner::Stop(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  if (!IsValidIPv4Text(address)) return;
  const int index = clients_.Find(address);
  if (index < 0) return;
  QZSClient& client = clients_.at(static_cast<size_t>(index));
  client.StopVideoFile();
  client.StopPlayImage();
}

void CommandRunner::Pause(CommandFileLines& lines) {
  const std::string address = lines.Next("IP=");
  if (!IsValidIPv4Text(address)) return;
  const int index = clients_.Find(address);
  if (index < 0) return;
  QZSClient& client = clients_.at(static_cast<size_t>(index));
  const int status = client.GetStatus();
  if (status == QZSClient::kStatusPresenting) {
    client.PausePlayImage();
  } else if (status == QZSClient::kStatusPaused) {
    client.StartPlayImage(QZSClient::kFullScreenPosition);
  } else if (IsPlayingFile(status)) {
    client.PauseResumeVideoFile();
  }
}

void CommandRunner::StopAll() {
  for (size_t i = 0; i < clients_.size(); ++i) {
    clients_.at(i).StopVideoFile();
    clients_.at(i).StopPlayImage();
  }
}

std::string CommandUserName() {
  constexpr size_t kMostBytes = 63;
  std::string name = DesktopUserName();
  if (name.size() <= kMostBytes) return name;
  size_t cut = kMostBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace beamora::sender
