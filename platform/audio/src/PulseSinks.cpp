/*
 * Talks to the sound server over one libpulse context on a private pa_mainloop that is stepped by
 * hand rather than from a thread. Open connects without autospawn and steps the loop until the
 * context is ready. Each later call starts one operation whose callback fills caller data, and
 * Finish steps the loop until that operation ends, the context fails or 5 s pass. Setters pass
 * OnSuccess with an Outcome and turn a false reply into the context's error. Volume setters first
 * read the current channel volumes, then scale them.
 */
#include "beamora/audio/PulseSinks.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/volume.h>

#include <chrono>

namespace beamora::audio {
namespace {

// Long enough for a busy server, short enough that a hung one does not freeze the caller.
constexpr auto kCallTimeout = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

// Runs one loop step that waits at most until deadline; false once the deadline has passed.
bool Step(pa_mainloop* loop, Clock::time_point deadline) {
  // The time left becomes the poll time-out in microseconds, so one step never waits past the
  // deadline; 1.5 s left gives 1500000. A negative result from any phase counts as failure.
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return false;
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  if (pa_mainloop_prepare(loop, static_cast<int>(usec)) < 0) return false;
  if (pa_mainloop_poll(loop) < 0) return false;
  return pa_mainloop_dispatch(loop) >= 0;
}

// pa_context_errno can be 0 after a failure; mapping 0 to PA_ERR_UNKNOWN keeps error paths from
// returning success.
int ContextError(pa_context* context) {
  const int err = pa_context_errno(context);
  return err ? err : PA_ERR_UNKNOWN;
}

// Carries the output vector through the callback's void* userdata.
struct SinkList {
  std::vector<PulseSink>* sinks;
};

// Called once per sink, then once more with eol set; that last call and a null info add nothing.
// Null strings become empty. The volume is the loudest channel divided by PA_VOLUME_NORM, so a
// channel at PA_VOLUME_NORM reads 1.0.
void OnSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol || !info) return;
  PulseSink sink;
  sink.index = info->index;
  sink.name = info->name ? info->name : "";
  sink.description = info->description ? info->description : "";
  sink.mute = info->mute != 0;
  sink.volume = static_cast<double>(pa_cvolume_max(&info->volume)) / PA_VOLUME_NORM;
  sink.driver = info->driver ? info->driver : "";
  if (const char* card = pa_proplist_gets(info->proplist, "alsa.card")) sink.alsa_card = card;
  static_cast<SinkList*>(userdata)->sinks->push_back(std::move(sink));
}

// Sets name only when the server reports a default sink; otherwise it stays empty, which
// DefaultSinkName turns into PA_ERR_NOENTITY.
void OnServer(pa_context*, const pa_server_info* info, void* userdata) {
  auto* name = static_cast<std::string*>(userdata);
  if (info && info->default_sink_name) *name = info->default_sink_name;
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  if (eol || !info) return;
  PulseSource source;
  source.index = info->index;
  source.name = info->name ? info->name : "";
  source.description = info->description ? info->description : "";
  source.mute = info->mute != 0;
  source.volume = static_cast<double>(pa_cvolume_max(&info->volume)) / PA_VOLUME_NORM;
  // The server marks a source without a sink with PA_INVALID_INDEX, the same value as kNoSink.
  source.monitor_of_sink = info->monitor_of_sink;
  if (const char* form = pa_proplist_gets(info->proplist, "device.form_factor"))
    source.form_factor = form;
  if (info->active_port && info->active_port->name) source.active_port = info->active_port->name;
  static_cast<std::vector<PulseSource>*>(userdata)->push_back(std::move(source));
}

void OnServerSource(pa_context*, const pa_server_info* info, void* userdata) {
  auto* name = static_cast<std::string*>(userdata);
  if (info && info->default_source_name) *name = info->default_source_name;
}

// Filled by OnSuccess; callers read only success.
struct Outcome {
  bool done = false;
  bool success = false;
};

void OnSuccess(pa_context*, int success, void* userdata) {
  auto* outcome = static_cast<Outcome*>(userdata);
  outcome->done = true;
  outcome->success = success != 0;
}

}  // namespace

// The context is disconnected and released before the loop it was created on is freed.
PulseConnection::~PulseConnection() {
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

std::unique_ptr<PulseConnection> PulseConnection::Open(const char* client_name, int* error) {
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_mainloop_new();
  // An allocation failure reports PA_ERR_INTERNAL; the unique_ptr destructor frees whatever was
  // already made.
  if (!connection->loop_) {
    *error = PA_ERR_INTERNAL;
    return nullptr;
  }
  connection->context_ = pa_context_new(pa_mainloop_get_api(connection->loop_), client_name);
  if (!connection->context_) {
    *error = PA_ERR_INTERNAL;
    return nullptr;
  }
  pa_context* context = connection->context_;
  // Never start a server on the user's behalf: the endpoints are the running server's.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    *error = ContextError(context);
    return nullptr;
  }
  // One 5 s deadline covers the whole connection handshake.
  const auto deadline = Clock::now() + kCallTimeout;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) break;
    // A failed or terminated context ends the wait with its error, instead of stepping on until
    // the time-out.
    if (!PA_CONTEXT_IS_GOOD(state)) {
      *error = ContextError(context);
      return nullptr;
    }
    if (!Step(connection->loop_, deadline)) {
      *error = PA_ERR_TIMEOUT;
      return nullptr;
    }
  }
  *error = 0;
  return connection;
}

int PulseConnection::Finish(pa_operation* op) {
  // A null operation means libpulse did not start it; the reason is in the context.
  if (!op) return ContextError(context_);
  const auto deadline = Clock::now() + kCallTimeout;
  int err = 0;
  // Steps until op leaves RUNNING. A dead context or a passed deadline ends the wait early.
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      err = ContextError(context_);
      break;
    }
    if (!Step(loop_, deadline)) {
      err = PA_ERR_TIMEOUT;
      break;
    }
  }
  // An operation that left RUNNING but did not reach DONE counts as failed.
  if (err == 0 && pa_operation_get_state(op) != PA_OPERATION_DONE) err = ContextError(context_);
  // Cancelling a failed operation stops its callback from running later against the caller's local
  // data.
  if (err) pa_operation_cancel(op);
  pa_operation_unref(op);
  return err;
}

int PulseConnection::ListSinks(std::vector<PulseSink>* sinks) {
  // Cleared first, so a failure partway leaves only the sinks received so far.
  sinks->clear();
  SinkList list{sinks};
  return Finish(pa_context_get_sink_info_list(context_, OnSink, &list));
}

int PulseConnection::DefaultSinkName(std::string* name) {
  name->clear();
  if (int err = Finish(pa_context_get_server_info(context_, OnServer, name))) return err;
  return name->empty() ? PA_ERR_NOENTITY : 0;
}

int PulseConnection::SetDefaultSink(const std::string& name) {
  Outcome outcome;
  // Finish returning 0 only means the reply arrived; the reply's own success flag decides the
  // result.
  if (int err = Finish(pa_context_set_default_sink(context_, name.c_str(), OnSuccess, &outcome))) {
    return err;
  }
  return outcome.success ? 0 : ContextError(context_);
}

int PulseConnection::SetSinkMute(const std::string& name, bool mute) {
  Outcome outcome;
  if (int err = Finish(
          pa_context_set_sink_mute_by_name(context_, name.c_str(), mute, OnSuccess, &outcome))) {
    return err;
  }
  return outcome.success ? 0 : ContextError(context_);
}

namespace {

struct SinkVolume {
  bool found = false;
  pa_cvolume volume{};
};

// Negative scalars become 0. Values at or beyond PA_VOLUME_MAX clamp to it, which keeps the cast
// in range. Other values round to the nearest step: 0.5 gives 32768, half of PA_VOLUME_NORM.
pa_volume_t ScaledVolume(double scalar) {
  const double raw = scalar < 0.0 ? 0.0 : scalar * PA_VOLUME_NORM;
  return raw >= static_cast<double>(PA_VOLUME_MAX) ? PA_VOLUME_MAX
                                                   : static_cast<pa_volume_t>(raw + 0.5);
}

void OnSinkVolume(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol || !info) return;
  auto* result = static_cast<SinkVolume*>(userdata);
  result->found = true;
  result->volume = info->volume;
}

}  // namespace

int PulseConnection::SetSinkVolume(const std::string& name, double scalar) {
  SinkVolume current;
  if (int err = Finish(
          pa_context_get_sink_info_by_name(context_, name.c_str(), OnSinkVolume, &current))) {
    return err;
  }
  // An unknown name produces no info callback, so found stays false.
  if (!current.found || !pa_cvolume_valid(&current.volume)) return PA_ERR_NOENTITY;
  // Sets the loudest channel to the new value and scales the others by the same ratio: channels at
  // 0.5 and 1.0 with scalar 0.8 become 0.4 and 0.8.
  pa_cvolume_scale(&current.volume, ScaledVolume(scalar));
  Outcome outcome;
  if (int err = Finish(pa_context_set_sink_volume_by_name(context_, name.c_str(), &current.volume,
                                                          OnSuccess, &outcome))) {
    return err;
  }
  return outcome.success ? 0 : ContextError(context_);
}

int PulseConnection::ListSources(std::vector<PulseSource>* sources) {
  sources->clear();
  // Unlike the sink list, the vector itself is the userdata.
  return Finish(pa_context_get_source_info_list(context_, OnSource, sources));
}

int PulseConnection::DefaultSourceName(std::string* name) {
  name->clear();
  if (int err = Finish(pa_context_get_server_info(context_, OnServerSource, name))) return err;
  return name->empty() ? PA_ERR_NOENTITY : 0;
}

int PulseConnection::SetDefaultSource(const std::string& name) {
  Outcome outcome;
  if (int err =
          Finish(pa_context_set_default_source(context_, name.c_str(), OnSuccess, &outcome))) {
    return err;
  }
  return outcome.success ? 0 : ContextError(context_);
}

int PulseConnection::SetSourceMute(const std::string& name, bool mute) {
  Outcome outcome;
  if (int err = Finish(
          pa_context_set_source_mute_by_name(context_, name.c_str(), mute, OnSuccess, &outcome))) {
    return err;
  }
  return outcome.success ? 0 : ContextError(context_);
}

namespace {

// Source volumes reuse SinkVolume as their holder.
void OnSourceVolume(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  if (eol || !info) return;
  auto* result = static_cast<SinkVolume*>(userdata);
  result->found = true;
  result->volume = info->volume;
}

}  // namespace

int PulseConnection::SetSourceVolume(const std::string& name, double scalar) {
  SinkVolume current;
  if (int err = Finish(
          pa_context_get_source_info_by_name(context_, name.c_str(), OnSourceVolume, &current))) {
    return err;
  }
  if (!current.found || !pa_cvolume_valid(&current.volume)) return PA_ERR_NOENTITY;
  pa_cvolume_scale(&current.volume, ScaledVolume(scalar));
  Outcome outcome;
  if (int err = Finish(pa_context_set_source_volume_by_name(context_, name.c_str(), &current.volume,
                                                            OnSuccess, &outcome))) {
    return err;
  }
  return outcome.success ? 0 : ContextError(context_);
}

std::string PulseConnection::ErrorText(int error) {
  // A null text, for a number libpulse has no text for, becomes "unknown error".
  const char* text = pa_strerror(error);
  return text ? text : "unknown error";
}

}  // namespace beamora::audio
