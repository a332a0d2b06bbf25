#pragma once
// Stillread: the still-image reader loaded by name ("stillread" -> libstillread.so). Reads a
// JPEG file's size and decodes it, scaled, into a caller's picture buffer. Plain C exports so
// the loader can look them up by name; the typedefs below are what it casts them to.
//
// Paths are UTF-8 file names. Results: 0 on success, else one of the negative codes below; on
// any failure the caller's buffer may hold a partly written image but nothing outside the
// picture is ever touched.

#ifdef __cplusplus
extern "C" {
#endif

enum {
  STILLREAD_OK = 0,
  STILLREAD_BAD_ARGUMENT = -1,   // null pointer, size or offset outside the picture, depth
  STILLREAD_OPEN_FAILED = -2,    // the file cannot be opened or read
  STILLREAD_TOO_LARGE = -3,      // file bytes, image or picture over the reader's caps
  STILLREAD_NOT_JPEG = -4,       // no readable JPEG header
  STILLREAD_DECODE_FAILED = -5,  // corrupt or truncated data (warnings count as failures)
  STILLREAD_NO_MEMORY = -6,
};

// The file's own width and height in pixels.
int GetJpegHeader(int* width, int* height, const char* path);

// Decodes path scaled to imageWidth x imageHeight and writes it at (xOffset, yOffset) into
// buffer, a picture of pictureWidth x pictureHeight pixels of bitsPerPixel (32: B, G, R, 0;
// 16: little-endian 555, or 565 when rgb565 is non-zero). Each picture row takes
// (pictureWidth x bitsPerPixel / 8) bytes rounded up to a multiple of 4, so the buffer holds
// that stride x pictureHeight bytes. Pixels outside the image are left as they are.
int LoadJpegFileZ(void* buffer, const char* path, int imageWidth, int imageHeight, int xOffset,
                  int yOffset, int pictureWidth, int pictureHeight, int bitsPerPixel, int rgb565);

typedef int (*GetJpegHeaderFn)(int* width, int* height, const char* path);
typedef int (*LoadJpegFileZFn)(void* buffer, const char* path, int imageWidth, int imageHeight,
                               int xOffset, int yOffset, int pictureWidth, int pictureHeight,
                               int bitsPerPixel, int rgb565);

#ifdef __cplusplus
}

// Bytes of one picture row as LoadJpegFileZ lays it out: padded to a multiple of 4.
inline long StillreadStride(int pictureWidth, int bitsPerPixel) {
  return ((long(pictureWidth) * bitsPerPixel / 8) + 3) / 4 * 4;
}
#endif
