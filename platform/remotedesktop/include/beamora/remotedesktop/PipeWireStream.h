#pragma once
// Receives a video stream from a PipeWire node (a screen cast): raw 32-bit B,G,R frames in
// a linear DMA-BUF that its driver lets us map (a compositor with a GPU passes its buffers on
// uncopied) or else in shared memory, handed to a handler on PipeWire's own thread while the
// buffer is held. Nothing arrives while the picture stands still: a screen
// cast sends a frame only when something changed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace beamora::remotedesktop {

struct Frame {
  const uint8_t* data = nullptr;  // pixel (0, 0)
  int width = 0;
  int height = 0;
  int stride = 0;          // bytes per row
  bool has_alpha = false;  // B,G,R,A; else the fourth byte means nothing
};

class PipeWireStream {
 public:
  using FrameHandler = std::function<void(const Frame&)>;
  // The memory of the buffers agreed on: none yet, shared memory, or DMA-BUF.
  enum class Memory { kNone, kShared, kDmaBuf };

  PipeWireStream();
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Connects to the PipeWire daemon (remote_fd: a connection the portal opened, taken over;
  // -1: the user's daemon) and to node. handler runs on PipeWire's thread for every frame.
  // With keep_latest, the buffer of the latest frame stays ours until a newer frame replaces it
  // (the compositor keeps the others), for ReadLatest. 0, or a negative errno (-ECONNREFUSED
  // without a daemon).
  int Open(uint32_t node, FrameHandler handler, int remote_fd = -1, bool keep_latest = false);
  // Disconnects; no handler runs after it returns. Safe when not open.
  void Close();
  // False once the stream ended or failed.
  bool Alive() const;
  Memory BufferMemory() const;
  // Frames handled since Open.
  uint64_t Frames() const;
  // Waits until more than `seen` frames were handled; false when the time ran out first.
  bool WaitFrames(uint64_t seen, std::chrono::milliseconds timeout) const;
  // Runs reader on the calling thread with the latest frame kept (opened with keep_latest) and
  // its number (Frames() when it came); no newer frame replaces it meanwhile, so the reader
  // holds PipeWire's thread up. False, without calling it, while there is none.
  bool ReadLatest(const std::function<void(const Frame&, uint64_t number)>& reader) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace beamora::remotedesktop
