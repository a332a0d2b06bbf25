#pragma once
// Soundbeam: the sound projection library loaded by name ("soundbeam" -> libsoundbeam.so).
// Records what the PC plays (the default sink's monitor on the sound server) and streams it to
// the receiver over TCP as 16-bit PCM in packets; the wire format is in this folder's README and
// in SoundbeamWire.h. Plain C exports so the loader can look them up by name.
//
// Threads: any thread may call; one projection runs per process (a new start ends the old one).

#ifdef __cplusplus
extern "C" {
#endif

enum {
  SOUNDBEAM_OK = 0,
  SOUNDBEAM_BAD_ARGUMENT = -1,  // no or malformed address, port, rate, channels, bits or size
  SOUNDBEAM_NO_SOUND = -2,      // the sound server or its default sink's monitor is not there
};

// Starts recording and streaming to receiverIp:port (dotted IPv4). Only 16 bits per sample is
// taken; packetBytes is the PCM size of one packet, a whole number of frames. The connection is
// made (and remade after a loss, every 500 ms) by the library's own thread.
int StartSoundbeam(const char* receiverIp, int port, int sampleRate, int channels,
                   int bitsPerSample, int packetBytes);
// Stops recording, closes the connection and joins the thread. Does nothing when idle.
void StopSoundbeam();
// The tick count (ms, the system tick clock) at which the presentation's video started; packet
// times are measured from it. 0: from the start of the projection.
void SetVideoStartTime(int startTick);

typedef int (*StartSoundbeamFn)(const char*, int, int, int, int, int);
typedef void (*StopSoundbeamFn)(void);
typedef void (*SetVideoStartTimeFn)(int);

#ifdef __cplusplus
}
#endif
