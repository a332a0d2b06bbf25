/*
 * Each overridden client operation formats its arguments with Args into one text line. Note
 * appends that line under the mutex and looks up the scripted result by the operation's name.
 * Calls, and through it both CallsOf overloads, read a copy taken under the same lock. Arguments
 * that could carry secrets are reduced before they are recorded: Login keeps only whether a code
 * was given, and ForwardMessage keeps only the text's length.
 */
#include "RecordingClient.h"

#include <algorithm>
#include <sstream>

#include "beamora/base/Text.h"

namespace {

// The empty pack ends the recursion, and its empty result tells the caller that no separator is
// needed.
std::string Args() { return {}; }

// Joins the arguments with single blanks; for example, Args(true, 1024, 2048, 5) gives "1 1024
// 2048 5".
template <typename T, typename... Rest>
std::string Args(const T& first, const Rest&... rest) {
  std::ostringstream s;
  // A bool prints as 0 or 1, and a uint8_t prints as a number rather than a character, so
  // StartPlayImage(128) records "128".
  if constexpr (std::is_same_v<T, bool>) {
    s << (first ? 1 : 0);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    s << static_cast<int>(first);
  } else {
    s << first;
  }
  const std::string tail = Args(rest...);
  // If the last argument formats empty, it is dropped without a trailing blank; for example,
  // Args(5, "") gives "5".
  return tail.empty() ? s.str() : s.str() + " " + tail;
}

// A null pointer records as "(null)", so a missing text differs from an empty one; wide text is
// converted to UTF-8.
std::string Text(const char* text) { return text ? text : "(null)"; }
std::string Text(const wchar_t* text) { return text ? beamora::base::WideToUtf8(text) : "(null)"; }

}  // namespace

RecordingClient::RecordingClient() = default;
RecordingClient::~RecordingClient() { StopCallbacks(); }

std::vector<std::string> RecordingClient::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers can go through it while other threads keep recording.
  return calls_;
}

std::vector<std::string> RecordingClient::CallsOf(const std::string& name) const {
  std::vector<std::string> found;
  for (const std::string& line : Calls()) {
    // The name must be followed by a blank or end the line, so CallsOf("Set") does not match
    // "SetLog /tmp/x.log 700 1".
    if (line.compare(0, name.size(), name) == 0 &&
        (line.size() == name.size() || line[name.size()] == ' '))
      found.push_back(line);
  }
  return found;
}

std::vector<std::string> RecordingClient::CallsOf(
    std::initializer_list<std::string_view> names) const {
  std::vector<std::string> found;
  for (const std::string& line : Calls()) {
    // The name is the text before the first blank; when find returns npos, substr takes the whole
    // line.
    const std::string_view name = std::string_view(line).substr(0, line.find(' '));
    if (std::find(names.begin(), names.end(), name) != names.end()) found.push_back(line);
  }
  return found;
}

void RecordingClient::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void RecordingClient::SetResult(const std::string& name, int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[name] = value;
}

void RecordingClient::SetForwardReply(std::string reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  forwardReply_ = std::move(reply);
}

// A call without arguments records the bare name. Results are looked up by name alone, so one
// scripted value answers every call of that operation, whatever its arguments.
int RecordingClient::Note(const std::string& name, const std::string& args, int fallback) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(args.empty() ? name : name + " " + args);
  const auto it = results_.find(name);
  return it == results_.end() ? fallback : it->second;
}

int RecordingClient::SetLog(const char* path, int level, bool append) {
  return Note("SetLog", Args(Text(path), level, append));
}
int RecordingClient::DeviceDiscover(std::vector<ReceiverRecord>&, const std::atomic<bool>*,
                                    bool stopAtFirst, uint16_t firstPort, uint16_t lastPort,
                                    int timeoutSeconds) {
  return Note("DeviceDiscover", Args(stopAtFirst, firstPort, lastPort, timeoutSeconds));
}
int RecordingClient::ConnectToDeviceThruIP(uint32_t ip, ReceiverRecord&, int timeoutSeconds) {
  return Note("ConnectToDeviceThruIP", Args(ip, timeoutSeconds));
}
// The login code is a secret: the line says only whether one was given.
int RecordingClient::Login(uint32_t ip, const char* user, const char* code) {
  // A null or empty code records "(empty)".
  return Note("Login", Args(ip, Text(user), code && *code ? "****" : "(empty)"));
}
int RecordingClient::GetDeviceStatus(int* status) {
  // The scripted result fills the first two status entries, and the call itself always returns 0.
  const int busy = Note("GetDeviceStatus", "");
  if (status) status[0] = status[1] = busy;
  return 0;
}
// Unscripted, GetStatus falls back to kStatusDisconnected rather than 0.
int RecordingClient::GetStatus() { return Note("GetStatus", "", kStatusDisconnected); }
// Boolean queries answer true for any nonzero scripted result.
bool RecordingClient::IsBusy() { return Note("IsBusy", "") != 0; }
int RecordingClient::GetSignalQuality() { return Note("GetSignalQuality", ""); }
bool RecordingClient::IsH264Supported() { return Note("IsH264Supported", "") != 0; }
bool RecordingClient::IsEnlargeSupported() { return Note("IsEnlargeSupported", "") != 0; }
void RecordingClient::Logout() { Note("Logout", ""); }
int RecordingClient::StartPlayImage(uint8_t position) {
  return Note("StartPlayImage", Args(position));
}
int RecordingClient::StopPlayImage() { return Note("StopPlayImage", ""); }
int RecordingClient::PausePlayImage() { return Note("PausePlayImage", ""); }
uint8_t RecordingClient::GetPlayPosition() {
  // A scripted result outside 0 to 255 wraps in the conversion to uint8_t; for example, 300
  // becomes 44.
  return static_cast<uint8_t>(Note("GetPlayPosition", ""));
}
int RecordingClient::RefreshScreenImage() { return Note("RefreshScreenImage", ""); }
void RecordingClient::SetImageCoding(int coding) { Note("SetImageCoding", Args(coding)); }
void RecordingClient::SetJpegQuality(int quality) { Note("SetJpegQuality", Args(quality)); }
void RecordingClient::SetMaxFPS(int fps) { Note("SetMaxFPS", Args(fps)); }
void RecordingClient::SetPreBufTime(int time) { Note("SetPreBufTime", Args(time)); }
void RecordingClient::SetAspectRatio(int mode) { Note("SetAspectRatio", Args(mode)); }
void RecordingClient::SetCapLayer(bool on) { Note("SetCapLayer", Args(on)); }
void RecordingClient::SetEnlargeFactor(int factor) { Note("SetEnlargeFactor", Args(factor)); }
// Doubles print with the stream's default six significant digits.
void RecordingClient::SetCursorScale(double scale) { Note("SetCursorScale", Args(scale)); }
void RecordingClient::SetDeOverscanOffset(int x, int y) { Note("SetDeOverscanOffset", Args(x, y)); }
void RecordingClient::SetScreenCapture(int monitor) { Note("SetScreenCapture", Args(monitor)); }
int RecordingClient::SetClientDisplay(int width, int height, bool compositionOff, bool to16Bits,
                                      bool extended) {
  return Note("SetClientDisplay", Args(width, height, compositionOff, to16Bits, extended));
}
int RecordingClient::PlayVideoFileW(const wchar_t* path, bool findPort, bool transcode) {
  return Note("PlayVideoFileW", Args(Text(path), findPort, transcode));
}
int RecordingClient::PlayAudioFileW(const wchar_t* path, bool findPort) {
  return Note("PlayAudioFileW", Args(Text(path), findPort));
}
int RecordingClient::GetMediaProgress() { return Note("GetMediaProgress", ""); }
int RecordingClient::StopVideoFile() { return Note("StopVideoFile", ""); }
int RecordingClient::PauseResumeVideoFile() { return Note("PauseResumeVideoFile", ""); }
void RecordingClient::SetVideoFileRepeat(bool repeat) { Note("SetVideoFileRepeat", Args(repeat)); }
bool RecordingClient::GetVideoFileRepeat() { return Note("GetVideoFileRepeat", "") != 0; }
int RecordingClient::SeekVideoFile(int position) { return Note("SeekVideoFile", Args(position)); }
int RecordingClient::GetMaxVolLevel() { return Note("GetMaxVolLevel", ""); }
int RecordingClient::GetVolLevel() { return Note("GetVolLevel", ""); }
int RecordingClient::SetVolLevel(int level) { return Note("SetVolLevel", Args(level)); }
int RecordingClient::MuteUnmuteVolume() { return Note("MuteUnmuteVolume", ""); }
int RecordingClient::GetMuteState() { return Note("GetMuteState", ""); }
// The forwarded texts carry Wi-Fi keys: only their length is recorded.
int RecordingClient::ForwardMessage(uint32_t id, const std::string& text, std::string& reply) {
  // The reply is read under a second lock, taken after Note has released its own, because
  // std::mutex cannot be locked twice by one thread.
  const int result = Note("ForwardMessage", Args(id, text.size()));
  std::lock_guard<std::mutex> lock(mutex_);
  reply = forwardReply_;
  return result;
}
