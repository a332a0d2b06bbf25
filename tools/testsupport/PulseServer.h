#pragma once
// A private PulseAudio server for one test: its own runtime folder (mkdtemp), its own socket,
// no default configuration, only the null sinks the test asks for. Several developers and CI
// jobs run at once, so nothing here uses a fixed name, port or the user's server.

#include <string>
#include <vector>

#include "TestEnv.h"
#include "beamora/base/Process.h"

namespace beamora::test {

class PulseServer {
 public:
  struct Sink {
    std::string name;
    std::string description;
  };

  PulseServer() = default;
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server with these null sinks (the first is the default) and waits until it
  // answers. False with the reason in *why when pulseaudio or pactl is missing or it does not
  // come up.
  bool Start(const std::vector<Sink>& sinks, std::string* why);
  // Points this process's clients (PULSE_SERVER) at the server.
  void UseFromThisProcess() const;
  // "unix:<socket>".
  const std::string& address() const { return address_; }
  // The server's process (to stop it as a stuck server would be); -1 when it did not start.
  pid_t pid() const { return server_.running() ? server_.pid() : -1; }

  // Runs pactl against the server and returns its standard output; *ok (when given) tells
  // whether it succeeded.
  std::string Pactl(const std::vector<std::string>& args, bool* ok = nullptr) const;
  std::string DefaultSink() const;
  bool Muted(const std::string& sink) const;
  // Sets a sink's mute state as a user would.
  void SetMute(const std::string& sink, bool mute) const;
  // A sink's volume in percent of full scale, as pactl shows its first channel; -1 when unknown.
  int VolumePercent(const std::string& sink) const;
  void SetVolumePercent(const std::string& sink, int percent) const;
  // Plays a loud tone (0.5 s, 16-bit stereo 44.1 kHz) to sink with paplay while parec records
  // source; returns the recorded bytes (raw, same format).
  std::string PlayAndRecord(const std::string& sink, const std::string& source) const;
  // Removes a sink the server was started with, as unplugging a device would.
  bool RemoveSink(const std::string& sink) const;

 private:
  TempDir dir_;
  std::string address_;
  beamora::base::Process server_;
};

// Runs argv (looked up in PATH) and returns its standard output; *status receives its end.
std::string RunCapture(const std::vector<std::string>& argv, bool* ok = nullptr);

}  // namespace beamora::test

// Starts a private server with these sinks or skips the test with the reason.
#define BEAMORA_REQUIRE_PULSE(server, ...)                                         \
  do {                                                                             \
    std::string beamora_why_;                                                      \
    if (!(server).Start(__VA_ARGS__, &beamora_why_)) GTEST_SKIP() << beamora_why_; \
  } while (0)
