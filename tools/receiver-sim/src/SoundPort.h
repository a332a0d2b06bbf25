#pragma once
// The program's sound port: the PCM sink on the receiver's address, with what a person running
// the program sees of it. Each connection is announced on standard output when it ends
// ("sound connection N closed"); at stop every connection gets one summary line and the sound of
// the last connection that carried any is written as a WAV file.

#include <memory>
#include <string>
#include <vector>

#include "PcmSink.h"

namespace beamora::sim {

class SoundPort {
 public:
  // Starts the sink and prints "sound listening ADDRESS:PORT"; null, with the reason on standard
  // error, when it cannot listen. wav may be empty (nothing written at stop).
  static std::unique_ptr<SoundPort> Start(const PcmSinkOptions& options, std::string wav);

  // Prints "sound connection N closed" (N from 1, in order of arrival) for every connection
  // that ended since the last call. Called from the program's main loop.
  void PrintEnded();

  // Stops the sink and prints per connection "sound connection N: channels C rate R bits B
  // packets P bytes Y frequency F Hz" (F from the last two seconds of channel 0, 0 for silence),
  // followed by " error TEXT" when the sink closed it. Then writes the WAV file when one was
  // asked for. 0, or 1 when the WAV was asked for and not written (why is on standard error).
  int Finish();

 private:
  SoundPort(const PcmSinkOptions& options, std::string wav);

  PcmSink sink_;
  std::string wav_;
  std::vector<bool> announced_;  // per connection: its end was printed
};

// The summary line of connection number (from 1), without a line end.
std::string DescribeSoundStream(size_t number, const PcmStream& stream);

}  // namespace beamora::sim
