#pragma once
// The local port the receiver fetches media files from, and the rules that pick another one.
//
// Rules (each draw is one rand() value r):
//   next file-stream port   = port + (r mod 999) + 1
//   first screen-stream port = (r mod 50,000) + 10,000
// Both stay within 10,000-65,535: a sum past 65,535 would wrap a 16-bit port into the
// privileged range, so it is folded back into the window instead.
//
// The port a FindVideoPort found is kept process-wide together with its flag: the flag is never
// cleared, and a later login, which reads a fresh receiver record, must not fall back to the
// receiver's port while the flag still says a port was found.

#include <cstdint>
#include <optional>

class StreamingPort {
 public:
  static constexpr int kLowest = 10000;
  static constexpr int kHighest = 65535;
  // Width of the step window after a refused port.
  static constexpr int kStepWindow = 999;
  // Width of the window a screen stream's first port is drawn from.
  static constexpr int kScreenWindow = 50000;

  static uint16_t Next(uint16_t port, int r);
  static uint16_t FirstScreenStreamPort(int r);

  // The port found by FindVideoPort in this process, if any.
  static std::optional<uint16_t> Found();
  static void SetFound(uint16_t port);
  // The port to serve on: the found one, else the receiver's.
  static uint16_t Current(uint16_t receiverPort);

 private:
  static int Fold(int port);
};
