/*
 * Writes B,G,R,A pixels to a PNG file through libpng's simplified API and reads such files back.
 * WritePngFile checks the buffer against the size, copies the pixels into a packed B,G,R buffer,
 * writes that into a temporary file named after this process, closes it, and only then renames it
 * over the path. The temporary is removed on any failure after it was opened. ReadPngFile lets
 * libpng convert whatever the file holds into B,G,R,A.
 */
#include "PngWriter.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "beamora/base/File.h"

namespace beamora::sim {

bool WritePngFile(const std::string& path, int width, int height, const std::vector<uint8_t>& bgra,
                  std::string* error) {
  // The buffer may be longer than width x height x 4; bytes past the picture are ignored.
  if (width <= 0 || height <= 0 || bgra.size() < size_t(width) * height * 4) {
    *error = "picture size does not match its pixels";
    return false;
  }
  // A temporary of this process's own: two writers of one picture (tests side by side) never
  // take each other's file away; the last rename wins.
  const std::string temp = path + ".part-" + std::to_string(getpid());
  base::UniqueFile file = base::UniqueFile::Open(temp, "wb");
  if (!file) {
    *error = "cannot create " + temp;
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_BGR;
  // The simplified API wants the pixels without alpha; drop it row by row.
  std::vector<uint8_t> bgr(size_t(width) * height * 3);
  for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
    bgr[i * 3] = bgra[i * 4];
    bgr[i * 3 + 1] = bgra[i * 4 + 1];
    bgr[i * 3 + 2] = bgra[i * 4 + 2];
  }
  // Row stride 0 lets libpng take the rows as packed, width x 3 bytes each. A failed close counts
  // as a failed write, since buffered bytes may not have reached the file.
  const bool ok = png_image_write_to_stdio(&image, file.get(), 0, bgr.data(), 0, nullptr) != 0;
  const bool closed = file.Close() == 0;
  if (!ok || !closed) {
    *error = std::string("PNG write failed: ") + image.message;
    std::remove(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + temp;
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool ReadPngFile(const std::string& path, int* width, int* height, std::vector<uint8_t>* bgra,
                 std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    *error = std::string("PNG unreadable: ") + image.message;
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  bgra->resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, bgra->data(), 0, nullptr) == 0) {
    *error = std::string("PNG unreadable: ") + image.message;
    return false;
  }
  *width = int(image.width);
  *height = int(image.height);
  return true;
}

}  // namespace beamora::sim
