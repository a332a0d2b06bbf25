#pragma once
// Stillcodec: the JPEG encoder library the image client loads by name ("libstillcodec.so") and
// calls through the three entry points below, looked up by these exact names. Plain C so that
// the names stay unmangled; the SDK includes this header only for the function types.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(STILLCODEC_BUILD)
#define STILLCODEC_API __attribute__((visibility("default")))
#else
#define STILLCODEC_API
#endif

// An encoder; null is never a valid one. One thread at a time per handle.
typedef void* STILLCODEC_HANDLE;

// Results of Stillcodec_Encode.
enum {
  STILLCODEC_OK = 0,
  STILLCODEC_E_ARGUMENT = -1,          // null pointer, size, depth, quality or subsampling
  STILLCODEC_E_BUFFER_TOO_SMALL = -2,  // the JPEG does not fit into *length bytes
  STILLCODEC_E_ENCODER = -3,           // libjpeg-turbo refused the picture
  STILLCODEC_E_NO_MEMORY = -4,
};

// A new encoder, or null when none can be made. Free it with Stillcodec_Close.
STILLCODEC_API STILLCODEC_HANDLE Stillcodec_Init(void);

// Encodes one picture into the caller's buffer.
// out: the caller's buffer; *length: its capacity in bytes on entry, the JPEG's size on success
//   and 0 on any failure. Nothing beyond the capacity is written and the buffer is never
//   replaced; a JPEG that does not fit is STILLCODEC_E_BUFFER_TOO_SMALL.
// data: width x height pixels, rows packed top first; bitsPerPixel 24 (B, G, R) or 32
//   (B, G, R, X; the fourth byte is ignored). width and height 1 to 65,535.
// quality: 1 to 100. subsampling: 420, 422 or 444 (4:2:0 is what the image client asks for).
// Returns STILLCODEC_OK or a negative STILLCODEC_E_ code.
STILLCODEC_API int Stillcodec_Encode(STILLCODEC_HANDLE handle, unsigned char* out, uint32_t* length,
                                     const unsigned char* data, int width, int height,
                                     int bitsPerPixel, int quality, int subsampling);

// Frees an encoder; null is ignored. The handle is invalid afterwards.
STILLCODEC_API void Stillcodec_Close(STILLCODEC_HANDLE handle);

#ifdef __cplusplus
}
#endif
