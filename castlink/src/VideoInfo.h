#pragma once
// A media file's facts as the MediaInfo library reads them. The library is Debian's
// libmediainfo, loaded at run time once per process; without it every Open fails and the caller
// falls back to the file name.

#include <string>

namespace castlink {

class CVideoInfo {
 public:
  CVideoInfo();
  ~CVideoInfo();
  CVideoInfo(const CVideoInfo&) = delete;
  CVideoInfo& operator=(const CVideoInfo&) = delete;

  // Whether libmediainfo could be loaded in this process.
  static bool LibraryAvailable();
  // Tests: handles made after UseLibrary(false) behave as without the library.
  static void UseLibrary(bool use);

  // Reads the facts of the file at path. False when the library is absent or cannot open it.
  bool Open(const wchar_t* path);

  // Empty when not found. Duration in milliseconds and size in bytes, as decimal texts.
  std::wstring fileName, extension, videoCodec, audioCodec, imageCodec, size, duration, resolution,
      bitRate;

 private:
  void* handle_ = nullptr;
};

}  // namespace castlink
