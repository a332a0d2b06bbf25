#pragma once
// Encbridge: the outside encoder bridge library that the screen stream loads by name
// ("libencbridge.so") and calls through the two entry points below, looked up by these exact
// names. Plain C so that the names stay unmangled; the SDK includes this header only for the
// function types. The seven values mean what they mean to the Tvlinkx64 program (README.md).
//
// The library holds one stream for the whole process; the entry points may be called from any
// thread and are serialised inside.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ENCBRIDGE_BUILD)
#define ENCBRIDGE_API __attribute__((visibility("default")))
#else
#define ENCBRIDGE_API
#endif

enum {
  ENCBRIDGE_OK = 0,
  ENCBRIDGE_E_ARGUMENT = -1,  // a value out of range
  ENCBRIDGE_E_START = -2,     // no display, no ffmpeg, or the port cannot be listened on
};

// Starts serving the display on port (a running stream is stopped first). ENCBRIDGE_OK once the
// port listens, else a negative result.
ENCBRIDGE_API int StartWMEncEx(int x, int y, int width, int height, uint16_t port,
                               uint8_t frameRate, uint8_t bitRate);
// Names the receiver (dotted IPv4) that the next StartWMEncEx serves, the only host it lets in;
// until then, and without this call, only 127.0.0.1. ENCBRIDGE_E_ARGUMENT for anything else.
// Looked up by name too; a bridge without it serves loopback only.
ENCBRIDGE_API int SetWMEncReceiver(const char* address);
// Stops the stream and every capture it runs. ENCBRIDGE_OK, also when none runs.
ENCBRIDGE_API int StopWMEnc(void);

#ifdef __cplusplus
}
#endif
