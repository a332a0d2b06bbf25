#pragma once
// Playback and recording endpoints as the sound server knows them: PulseAudio sinks and
// sources, reached through libpulse
// (PULSE_SERVER, else the user's default server; a server is never started on demand). Every
// call is synchronous and bounded by a time-out, so a stuck server fails the call instead of
// hanging the caller.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace beamora::audio {

struct PulseSink {
  uint32_t index = 0;
  std::string name;         // unique among the server's sinks
  std::string description;  // the friendly name; several sinks may share one
  bool mute = false;
  double volume = 0.0;  // the loudest channel as a scalar, 1.0 = 100 %
  std::string driver;
  std::string alsa_card;  // the "alsa.card" property, empty for sinks without a sound card
};

// A recording endpoint. Every sink has one source of its own, its monitor, which records what
// the sink plays.
struct PulseSource {
  uint32_t index = 0;
  std::string name;
  std::string description;
  bool mute = false;
  double volume = 0.0;  // the loudest channel as a scalar, 1.0 = 100 %
  // The sink whose monitor this is; kNoSink for a source of its own.
  uint32_t monitor_of_sink = 0xFFFFFFFFu;
  std::string form_factor;  // the "device.form_factor" property ("microphone", "headset", ...)
  std::string active_port;  // the name of the active port, empty without ports
  static constexpr uint32_t kNoSink = 0xFFFFFFFFu;
};

// One connection to the sound server, closed by the destructor. Use from one thread at a time.
// Results are 0 or a libpulse error number (PA_ERR_*), with ErrorText for its meaning.
class PulseConnection {
 public:
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connects as client_name; null with *error set when no server answers in time.
  static std::unique_ptr<PulseConnection> Open(const char* client_name, int* error);

  // Every sink in the server's order (ascending index).
  int ListSinks(std::vector<PulseSink>* sinks);
  // The name of the default sink; PA_ERR_NOENTITY when the server has none.
  int DefaultSinkName(std::string* name);
  int SetDefaultSink(const std::string& name);
  int SetSinkMute(const std::string& name, bool mute);
  // Sets the loudest channel to scalar (1.0 = 100 %) and keeps the balance between channels.
  int SetSinkVolume(const std::string& name, double scalar);

  // The same for recording endpoints.
  int ListSources(std::vector<PulseSource>* sources);
  int DefaultSourceName(std::string* name);
  int SetDefaultSource(const std::string& name);
  int SetSourceMute(const std::string& name, bool mute);
  int SetSourceVolume(const std::string& name, double scalar);

  static std::string ErrorText(int error);

 private:
  PulseConnection() = default;
  // Runs the loop until op is done; 0 or an error number.
  int Finish(pa_operation* op);

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace beamora::audio
