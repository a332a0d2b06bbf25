/*
 * Runs a private PulseAudio daemon under a temporary folder and drives it with the pactl, paplay
 * and parec tools. Start spawns the daemon with a unix socket in that folder and the null sinks
 * the caller names, then polls pactl until the listed sink count matches. Later queries go through
 * Pactl, which passes the socket address explicitly, and RunCapture, which collects a child's
 * standard output. The destructor terminates the daemon if it still runs.
 */
#include "PulseServer.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <thread>

#include "EndsWithTest.h"

namespace beamora::test {

using beamora::base::Process;
using beamora::base::SpawnOptions;
using beamora::base::StdioTarget;

std::string RunCapture(const std::vector<std::string>& argv, bool* ok) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (ok) *ok = false;
    return {};
  }
  SpawnOptions options;
  options.search_path = true;
  options.stdout_to = StdioTarget::Fd(fds[1]);
  options.stderr_to = StdioTarget::Null();
  options.stdin_to = StdioTarget::Null();
  Process child = Process::Spawn(argv, options);
  // The parent closes its write end so that read reaches end of file once the child no longer
  // holds the pipe.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  // The loop retries on EINTR; end of file or any other error ends it.
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  const auto status = child.Wait();
  // ok is true only when Wait returned a status and that status reports success.
  if (ok) *ok = status && status->success();
  return out;
}

PulseServer::~PulseServer() {
  if (server_.running()) {
    server_.Terminate();
    server_.Wait();
  }
}

bool PulseServer::Start(const std::vector<Sink>& sinks, std::string* why) {
  // The programs are checked before anything is spawned, so a missing install gives a skip reason
  // instead of a timeout.
  if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/pactl", X_OK) != 0) {
    *why = "pulseaudio and pactl are not installed";
    return false;
  }
  const std::string root = dir_.path().string();
  address_ = "unix:" + root + "/native";
  // env points HOME and the XDG and PULSE paths at the temporary folder, so no user configuration
  // is read and state goes only there. -n skips the default script, so only the modules given with
  // -L load.
  std::vector<std::string> argv = {
      "env",
      "HOME=" + root,
      "XDG_RUNTIME_DIR=" + root,
      "XDG_CONFIG_HOME=" + root + "/config",
      "PULSE_RUNTIME_PATH=" + root + "/runtime",
      "PULSE_STATE_PATH=" + root + "/state",
      "pulseaudio",
      "-n",
      "--daemonize=no",
      "--use-pid-file=no",
      "--exit-idle-time=-1",
      "--disable-shm=yes",
      "--log-target=stderr",
      "-L",
      "module-native-protocol-unix auth-anonymous=1 socket=" + root + "/native",
  };
  for (const Sink& sink : sinks) {
    argv.push_back("-L");
    // Each sink becomes one module-null-sink; the description is wrapped in quotes so that spaces
    // stay inside the sink_properties value.
    argv.push_back("module-null-sink sink_name=" + sink.name +
                   " sink_properties='device.description=\"" + sink.description + "\"'");
  }
  SpawnOptions options;
  options.search_path = true;
  options.stdin_to = StdioTarget::Null();
  options.stdout_to = StdioTarget::Null();
  options.stderr_to = StdioTarget::Null();
  int error = 0;
  server_ = Process::Spawn(EndingWithTest(argv), options, &error);
  if (!server_.running()) {
    *why = "cannot start pulseaudio: " + std::to_string(error);
    return false;
  }
  // Ready once it answers with every sink loaded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    bool ok = false;
    // Ready means pactl succeeds and prints one line per sink; for example, two sinks must give
    // exactly two newline-ended lines.
    const std::string list = Pactl({"list", "short", "sinks"}, &ok);
    size_t lines = 0;
    for (char c : list) lines += c == '\n';
    if (ok && lines == sinks.size()) return true;
    // A daemon that has exited ends the wait early instead of polling until the 15 s deadline.
    if (server_.TryWait()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *why = "the private pulseaudio server did not come up";
  return false;
}

void PulseServer::UseFromThisProcess() const { setenv("PULSE_SERVER", address_.c_str(), 1); }

std::string PulseServer::Pactl(const std::vector<std::string>& args, bool* ok) const {
  std::vector<std::string> argv = {"pactl", "--server=" + address_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCapture(argv, ok);
}

std::string PulseServer::DefaultSink() const {
  // Trailing newlines are stripped; a failed pactl call gives an empty name.
  std::string name = Pactl({"get-default-sink"});
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

bool PulseServer::Muted(const std::string& sink) const {
  // Any "yes" in the output counts, as in "Mute: yes"; output without that word, including a
  // failed call, reads as unmuted.
  return Pactl({"get-sink-mute", sink}).find("yes") != std::string::npos;
}

void PulseServer::SetMute(const std::string& sink, bool mute) const {
  Pactl({"set-sink-mute", sink, mute ? "1" : "0"});
}

int PulseServer::VolumePercent(const std::string& sink) const {
  // "Volume: front-left: 98304 / 150% / 10.57 dB,   front-right: ..."
  const std::string out = Pactl({"get-sink-volume", sink});
  // For "front-left: 98304 / 150% / 10.57 dB", the first '%' follows "150"; walking back over
  // digits puts start at '1', so 150 is returned. A '%' with no digit before it gives -1.
  const size_t percent = out.find('%');
  if (percent == std::string::npos) return -1;
  size_t start = percent;
  while (start > 0 && isdigit(static_cast<unsigned char>(out[start - 1]))) --start;
  return start == percent ? -1 : std::stoi(out.substr(start, percent - start));
}

void PulseServer::SetVolumePercent(const std::string& sink, int percent) const {
  Pactl({"set-sink-volume", sink, std::to_string(percent) + "%"});
}

std::string PulseServer::PlayAndRecord(const std::string& sink, const std::string& source) const {
  const std::string tone_file = (dir_.path() / "tone.raw").string();
  const std::string recording = (dir_.path() / "recording.raw").string();
  {
    // A square wave at a quarter of full scale.
    std::string tone;
    // 22050 frames at 44100 Hz last 0.5 s. The sign flips every 50 frames, so one period is 100
    // frames, and 8192 is a quarter of the 16-bit range. Each frame holds the same sample for both
    // channels.
    for (int frame = 0; frame < 22050; ++frame) {
      const int16_t sample = (frame / 50) % 2 ? 8192 : -8192;
      for (int channel = 0; channel < 2; ++channel) {
        tone.append(reinterpret_cast<const char*>(&sample), sizeof sample);
      }
    }
    const int fd = open(tone_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A failed or short write returns an empty result instead of playing part of the tone.
    if (fd < 0 || write(fd, tone.data(), tone.size()) != static_cast<ssize_t>(tone.size())) {
      if (fd >= 0) close(fd);
      return {};
    }
    close(fd);
  }
  const std::vector<std::string> format = {"--raw", "--format=s16le", "--rate=44100",
                                           "--channels=2", "--server=" + address_};
  const int out = open(recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return {};
  std::vector<std::string> parec = {"parec", "--device=" + source, "--latency-msec=20"};
  parec.insert(parec.end(), format.begin(), format.end());
  SpawnOptions options;
  options.search_path = true;
  options.stdin_to = StdioTarget::Null();
  options.stdout_to = StdioTarget::Fd(out);
  options.stderr_to = StdioTarget::Null();
  Process recorder = Process::Spawn(parec, options);
  // The parent's descriptor for the recording is closed once the recorder has been spawned with
  // it.
  close(out);
  // Recording once the server lists the recorder's stream.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Any listed source output counts. Playback starts after 10 s even if none appears.
  while (Pactl({"list", "short", "source-outputs"}).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> paplay = {"paplay", "--device=" + sink};
  paplay.insert(paplay.end(), format.begin(), format.end());
  paplay.push_back(tone_file);
  // RunCapture returns only after paplay exits, so the whole tone has played by then; its output
  // and status are not used.
  RunCapture(paplay);
  // The recorder is stopped only after playback ends, so the end of the tone is in the recording.
  recorder.Terminate();
  recorder.Wait();
  std::ifstream in(recording, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool PulseServer::RemoveSink(const std::string& sink) const {
  const std::string modules = Pactl({"list", "short", "modules"});
  size_t start = 0;
  // Walks the module list line by line. The trailing space after the name (Start always follows it
  // with sink_properties) keeps a name that is a prefix of another from matching.
  while (start < modules.size()) {
    size_t end = modules.find('\n', start);
    if (end == std::string::npos) end = modules.size();
    const std::string line = modules.substr(start, end - start);
    start = end + 1;
    if (line.find("sink_name=" + sink + " ") == std::string::npos) continue;
    bool ok = false;
    // The first tab-separated field is the module index. Only the first matching line is tried;
    // false when none matches or unload-module fails.
    Pactl({"unload-module", line.substr(0, line.find('\t'))}, &ok);
    return ok;
  }
  return false;
}

}  // namespace beamora::test
