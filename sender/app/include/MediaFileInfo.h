#pragma once
// A picked media file's play time (and whether it is sound only), read through the MediaInfo
// library that the system loads by name at run time ("MediaInfo.dll", Debian's libmediainfo).
// Without the library every answer is empty and the file is still offered for playing.

#include <beamora/desktop/FileChooser.h>

#include <functional>
#include <string>

namespace beamora::sender {

class MediaFileInfo {
 public:
  // Makes a library handle when the library can be loaded now; else the object answers empty.
  MediaFileInfo();
  ~MediaFileInfo();
  MediaFileInfo(const MediaFileInfo&) = delete;
  MediaFileInfo& operator=(const MediaFileInfo&) = delete;

  // Whether the library can be loaded at this moment (the probe releases it again).
  static bool LibraryLoadable();

  // 1 when the library read the file, 0 otherwise (also without the library).
  int Open(const std::wstring& path);
  // The whole file's play time in milliseconds; 0 when the library gives none.
  int GetPlayTime();
  // Whether the file has sound streams and no picture stream.
  bool IsAudioOnly();

 private:
  std::wstring General(const wchar_t* parameter);

  void* handle_ = nullptr;
  bool open_ = false;
};

// What a pick leaves behind: the path (empty when cancelled) and the facts read from the file.
struct MediaPick {
  std::wstring path;
  // Seconds; the caller's value stays when the library is missing.
  int duration = 0;
  bool audio = false;
};

// The open-file dialog for a media file, owned by the window named owner ("x11:<id>", may be
// empty). On a choice with the library present, *duration becomes the play time in whole seconds
// and *audio whether it is sound only; without the library both keep their values. A cancel
// returns the empty string and changes nothing. The current folder is never changed. idle runs
// now and then while the dialog is open (may be empty).
std::wstring PickMediaFile(beamora::desktop::FileChooser& chooser, const std::string& owner,
                           int* duration, bool* audio, std::function<void()> idle = {});

}  // namespace beamora::sender
