#pragma once
// Writes 32-bit B,G,R,A pixels as an 8-bit RGB PNG file through libpng.

#include <cstdint>
#include <string>
#include <vector>

namespace beamora::sim {

// Rows top first, width x height pixels. Writes to a temporary file beside `path` and renames
// it, so a reader never sees half a picture. False with *error on failure.
bool WritePngFile(const std::string& path, int width, int height, const std::vector<uint8_t>& bgra,
                  std::string* error);

// Reads a PNG written by WritePngFile back into B,G,R,A pixels (for tests).
bool ReadPngFile(const std::string& path, int* width, int* height, std::vector<uint8_t>* bgra,
                 std::string* error);

}  // namespace beamora::sim
