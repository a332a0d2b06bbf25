#pragma once
// The desktop as a network video stream, the way both screen-to-video stand-ins (the Encbridge
// library and the Tvlinkx64 program) serve it: an HTTP server on a TCP port whose every GET is
// answered with H.264 in MPEG-TS, captured from the X display (DISPLAY) by the `ffmpeg` program
// with x11grab. The screen is shown to one host only: a connection from any address other than
// the receiver's that the client named is closed at accept, and one stream runs at a time (a
// second request while one streams is answered 503). A connection that sends no request (a
// probe that the port listens) is simply closed.
//
// Threads: Start and Stop from one thread; each client is served on a thread of its own, which
// Stop ends (the capture is terminated and reaped) and joins.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace screencast {

// What the seven values of the encoders' start calls mean to the stand-ins.
struct StreamSettings {
  int x = 0;       // left edge of the captured area
  int y = 0;       // top edge
  int width = 0;   // 0: the whole screen from (x, y)
  int height = 0;  // 0: the whole screen from (x, y)
  uint16_t port = 0;
  int frameRate = 15;      // frames per second (value e; 0 means 15)
  int bitRateKbit = 2000;  // value f in units of 100 kbit/s (0 means 2000 kbit/s)
  // The only address (IPv4, host order) whose connections are served: the receiver asked to
  // play the stream. Loopback until the client names one.
  uint32_t receiver = 0x7F000001;

  // From the seven values in call order; false when one is out of range (negative area, frame
  // rate above 60).
  static bool FromValues(int a, int b, int c, int d, uint16_t port, uint8_t e, uint8_t f,
                         StreamSettings* out);
};

// The ffmpeg command line that writes one client's stream to its standard output (argv[0] is
// ffmpegPath).
std::vector<std::string> CaptureCommand(const std::string& ffmpegPath, const std::string& display,
                                        const StreamSettings& settings);

// The `ffmpeg` program: the first absolute PATH entry that holds it (never a relative entry,
// which would name the current folder). Empty when none does.
std::string FindFfmpeg();

class ScreenStreamServer {
 public:
  ScreenStreamServer();
  ~ScreenStreamServer();
  ScreenStreamServer(const ScreenStreamServer&) = delete;
  ScreenStreamServer& operator=(const ScreenStreamServer&) = delete;

  // Listens on every local address on settings.port (the receiver fetches over the LAN), serving
  // settings.receiver only. 0, or a negative errno-style code:
  // -ENOENT without ffmpeg or a display, -EADDRINUSE and other bind failures as they come.
  int Start(const StreamSettings& settings);
  // Stops listening and ends every client's capture. Safe when not started.
  void Stop();
  bool IsRunning() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace screencast
