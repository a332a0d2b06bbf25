#pragma once
// Turns a Matroska file into a growing MPEG transport stream with an outside muxer program:
// a first run lists the tracks, one H.264 video track and one audio track are picked from the
// listing, a mux profile names them, and a second run writes the output file while the caller
// goes on (the "streaming" service can serve the file as it grows).
//
// The muxer always runs with an argument vector, never through a shell. Its listing and the
// profile live in a private folder (mode 0700) made for this object and removed with it; both
// files are created anew (O_EXCL). Every child is reaped: the listing run is waited for (with a
// time limit), the remux run by a reaper thread of this object.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "beamora/base/Process.h"

namespace mediahost {

class TSMuxer {
 public:
  // Results of StartMux and its steps (0 = success).
  enum Result : int {
    kOk = 0,
    kBusy = -1,           // a muxer of this object still runs
    kRefusedPath = -2,    // a path that cannot be handed over safely (see checkPaths)
    kNoVideoTrack = -3,   // the listing names no H.264 track: nothing is started
    kListingFailed = -4,  // the listing run could not start, failed or ran past its limit
    kFileError = -5,      // the private folder, the listing or the profile could not be made
    kStartFailed = -6,    // the remux run could not start
  };

  // One track of the listing; values are the first blank-free word after each label.
  struct Track {
    std::string id;    // "Track ID:", at most 3 characters
    std::string type;  // "Stream type:", e.g. "H.264", "AAC", "AC3"
    std::string streamId;
    std::string info;
    std::string lang;
  };

  // The listing run may take this long before the muxer is killed.
  static constexpr uint32_t kDefaultListingLimitMs = 30000;

  // muxerPath: absolute path of the muxer program (UTF-8).
  explicit TSMuxer(std::string muxerPath);
  // Kills a muxer that still runs, reaps it and removes the private folder.
  ~TSMuxer();
  TSMuxer(const TSMuxer&) = delete;
  TSMuxer& operator=(const TSMuxer&) = delete;

  // Lists the tracks of mkvPath, writes the profile and starts the remux into outputPath
  // without waiting for it. Paths are UTF-8. Blocks for as long as the listing run takes.
  int StartMux(const std::string& mkvPath, const std::string& outputPath);
  // Kills the remux run if it still runs and reaps it. Always 0.
  int stop();
  // True while the remux run has not ended.
  bool running();
  // How the last remux run ended, once it has; else nullopt.
  std::optional<beamora::base::ExitStatus> exitStatus();

  void setListingLimitMs(uint32_t ms) { listingLimitMs_ = ms; }
  // The private folder with the listing ("tsmuxMeta.txt") and the profile ("encode.txt");
  // empty before the first StartMux.
  const std::string& folder() const { return folder_; }
  // Why the last StartMux failed (empty after success).
  const std::string& error() const { return error_; }

  // Pure steps, public for tests.
  // Reads the track blocks of a listing; lines longer than 511 characters are cut there.
  static std::vector<Track> parseListing(std::string_view listing);
  // The video track (the last H.264) and the audio track (the first of DTS, AC3, AAC or
  // MPEG-Audio, replaced by a later one only when that one's language is "eng").
  struct Choice {
    std::optional<Track> video;
    std::optional<Track> audio;
  };
  static Choice chooseTracks(const std::vector<Track>& tracks);
  // The profile text for the choice; nullopt without a video track.
  static std::optional<std::string> buildProfile(const Choice& choice, std::string_view mkvPath);
  // Empty when the paths can be handed to the muxer, else the reason: the MKV path is written
  // between double quotes into a line of the profile, so a double quote or a line break in it
  // would change the profile; every path must be non-empty and free of NUL; the muxer's path
  // must be absolute (no search through PATH or the current folder).
  static std::string checkPaths(std::string_view muxerPath, std::string_view mkvPath,
                                std::string_view outputPath);

 private:
  int makeFolder();
  int listTracks(const std::string& mkvPath, const std::string& listingPath);
  int writeMeta(const std::string& mkvPath, const std::string& listingPath,
                const std::string& profilePath);
  int fail(int code, std::string why);
  // Waits for the reaper thread's child (the lock not held).
  void joinReaper();

  const std::string muxerPath_;
  uint32_t listingLimitMs_ = kDefaultListingLimitMs;
  std::string folder_;
  std::string error_;

  beamora::base::Process process_;  // the remux run
  std::thread reaper_;              // waits for process_ to end and reaps it
};

}  // namespace mediahost
