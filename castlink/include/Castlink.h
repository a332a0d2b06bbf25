#pragma once
// Castlink: drives one DLNA media renderer, named by its network address, from a program. A
// caller constructs one object, names the renderer with ConnectOpen, hands it a file or an
// address and drives playback, volume and mute; results are 0 or the negative codes below. The
// five virtual operations report back on Castlink's own threads, never on the caller's.
//
// Result codes: -1 (PauseResume in another state than playing or paused; a local file that could
// not be served or read), -6528901 (the answer carried -1), -6528902 (no answer in time),
// -6528903 (the answer carried 500), -6528904 (no renderer picked), -6528905 (no Volume or
// Mute), -6528906 (another action still waits).

#include "KVDController.h"

#if defined(__GNUC__)
#define CASTLINK_EXPORT __attribute__((visibility("default")))
#else
#define CASTLINK_EXPORT
#endif

class CASTLINK_EXPORT Castlink : public castlink::KVDController {
 public:
  // MediaSourceByURI refuses a longer address (-1).
  static constexpr size_t kMaxMediaUriBytes = 127;

  Castlink();
  ~Castlink();

  int ConnectOpen(char* ip);
  int ConnectClose();
  int Play();
  int Stop();
  int PauseResume();
  int GetMaxVolLevel();
  int GetMinVolLevel();
  int GetVolLevel();
  int SetVolLevel(int level);
  int SetMuteState();
  int GetMuteState();
  int SeekMediaFile(int seconds);
  unsigned int GetMediaProgress();
  unsigned int GetMediaDuration();
  // Publishes the file through the media server on port and sets "http://ip:port/streaming/..."
  // with its DIDL-Lite description. Only in libcastlink.so (it brings the media server's classes).
  int MediaSourceByLocalFile(const wchar_t* path, const char* ip, unsigned short port,
                             int mediaType);
  int MediaSourceByURI(wchar_t* uri, int mediaType);
  int GetPlayState();

  // The fifth virtual operation: the facts used when the library cannot read a file.
  virtual void SetMediaInfoParas(unsigned int duration, int size, int bitrate);
};
