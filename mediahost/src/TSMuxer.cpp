#include "TSMuxer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Mediahost.h"
#include "beamora/base/File.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"

namespace mediahost {
namespace {

constexpr char kListingName[] = "tsmuxMeta.txt";
constexpr char kProfileName[] = "encode.txt";
constexpr char kProfileHead[] =
    "MUXOPT --no-pcr-on-video-pid --new-audio-pes --vbr  --vbv-len=500\n";
// Listing lines are read up to this many characters.
constexpr size_t kMaxListingLine = 511;
// A listing beyond this size is not a track listing; only its head is read.
constexpr size_t kMaxListingBytes = 1 << 20;
// How often the listing run is looked at while it runs.
constexpr uint32_t kListingPollMs = 10;
// The listing run gets a lower priority, as it competes with playback on the same machine.
constexpr int kListingNice = 10;

// Values that go into a profile line must not be able to start another field or line.
bool safeWord(std::string_view word, std::string_view extra) {
  if (word.empty()) return false;
  return std::all_of(word.begin(), word.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

std::string firstWord(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  text.remove_prefix(begin);
  return std::string(text.substr(0, text.find_first_of(" \t")));
}

// stdin from /dev/null and, when outFd >= 0, stdout and stderr to outFd. The child leads its
// own process group so that a kill reaches whatever it starts itself.
beamora::base::Process spawn(const std::vector<std::string>& args, int outFd, int* error) {
  beamora::base::SpawnOptions options;
  options.stdin_to = beamora::base::StdioTarget::Null();
  if (outFd >= 0) {
    options.stdout_to = beamora::base::StdioTarget::Fd(outFd);
    options.stderr_to = beamora::base::StdioTarget::Fd(outFd);
  }
  options.own_process_group = true;
  return beamora::base::Process::Spawn(args, options, error);
}

std::string spawnErrorText(int error) {
  return beamora::base::WideToUtf8(beamora::base::SystemErrorText(-error)) + " (" +
         std::to_string(error) + ")";
}

// Creates a new file for writing that must not exist yet (a leftover is removed first: the
// folder is ours alone).
beamora::base::UniqueFd createExclusive(const std::string& path) {
  ::unlink(path.c_str());
  return beamora::base::UniqueFd::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

}  // namespace

TSMuxer::TSMuxer(std::string muxerPath) : muxerPath_(std::move(muxerPath)) {}

TSMuxer::~TSMuxer() {
  stop();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

int TSMuxer::fail(int code, std::string why) {
  error_ = std::move(why);
  MDH_LOG("MDH: remux failed: %s", error_.c_str());
  return code;
}

std::string TSMuxer::checkPaths(std::string_view muxerPath, std::string_view mkvPath,
                                std::string_view outputPath) {
  if (muxerPath.empty() || muxerPath.front() != '/') {
    return "the muxer's path must be absolute";
  }
  if (mkvPath.empty() || outputPath.empty()) return "empty input or output path";
  for (std::string_view p : {muxerPath, mkvPath, outputPath}) {
    if (p.find('\0') != std::string_view::npos) return "a path holds a NUL character";
  }
  if (mkvPath.find_first_of("\"\r\n") != std::string_view::npos) {
    return "the MKV path holds a double quote or a line break, which the mux profile cannot "
           "carry";
  }
  return {};
}

std::vector<TSMuxer::Track> TSMuxer::parseListing(std::string_view listing) {
  std::vector<std::string_view> lines;
  while (!listing.empty()) {
    const size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line.substr(0, kMaxListingLine));
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
  }
  struct Label {
    const char* text;
    std::string Track::*field;
  };
  static const Label kFollowing[] = {{"Stream type:", &Track::type},
                                     {"Stream ID:", &Track::streamId},
                                     {"Stream info:", &Track::info},
                                     {"Stream lang:", &Track::lang}};
  constexpr std::string_view kTrackId = "Track ID:";
  std::vector<Track> tracks;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(kTrackId)) continue;
    Track track;
    track.id = firstWord(lines[i].substr(kTrackId.size()));
    for (const Label& label : kFollowing) {
      if (i + 1 >= lines.size() || !lines[i + 1].starts_with(label.text)) break;
      ++i;
      track.*label.field = firstWord(lines[i].substr(std::strlen(label.text)));
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

TSMuxer::Choice TSMuxer::chooseTracks(const std::vector<Track>& tracks) {
  Choice choice;
  for (const Track& t : tracks) {
    // What goes into the profile must stay one field: a track is usable only when its values
    // are plain words.
    if (t.id.size() > 3 || !safeWord(t.id, "") || !safeWord(t.streamId, "/_.-") ||
        !safeWord(t.lang, "_-")) {
      continue;
    }
    if (t.type == "H.264") {
      choice.video = t;
    } else if (t.type == "DTS" || t.type == "AC3" || t.type == "AAC" || t.type == "MPEG-Audio") {
      if (!choice.audio || t.lang == "eng") choice.audio = t;
    }
  }
  return choice;
}

std::optional<std::string> TSMuxer::buildProfile(const Choice& choice, std::string_view mkvPath) {
  if (!choice.video) return std::nullopt;
  const std::string path(mkvPath);
  const Track& v = *choice.video;
  std::string profile = kProfileHead;
  profile += v.streamId + ", \"" + path + "\", insertSEI, contSPS, track=" + v.id +
             ", lang=" + v.lang + "\n";
  if (choice.audio) {
    const Track& a = *choice.audio;
    profile += a.streamId + ", \"" + path + "\", track=" + a.id + ", lang=" + a.lang + "\n";
  }
  return profile;
}

int TSMuxer::makeFolder() {
  if (!folder_.empty()) return kOk;
  std::error_code ec;
  std::string base = std::filesystem::temp_directory_path(ec).string();
  if (ec || base.empty()) base = "/tmp";
  std::string templ = base + "/mdh-remux-XXXXXX";
  // mkdtemp makes the folder with mode 0700 under a name nobody could have prepared.
  if (::mkdtemp(templ.data()) == nullptr) {
    return fail(kFileError,
                "cannot create a private folder in " + base + ": " + std::strerror(errno));
  }
  folder_ = templ;
  return kOk;
}

int TSMuxer::listTracks(const std::string& mkvPath, const std::string& listingPath) {
  beamora::base::UniqueFd out = createExclusive(listingPath);
  if (!out) {
    return fail(kFileError, "cannot create " + listingPath + ": " + std::strerror(errno));
  }
  int error = 0;
  beamora::base::Process listing = spawn({muxerPath_, mkvPath}, out.get(), &error);
  out.Reset();
  if (!listing.running()) {
    std::printf("failed creating process, err=%d\n", error);
    return fail(kListingFailed, "cannot start " + muxerPath_ + ": " + spawnErrorText(error));
  }
  const pid_t pid = listing.pid();
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kListingNice);

  beamora::base::TickClock& clock = beamora::base::Clock();
  const uint64_t deadline = clock.NowMs() + listingLimitMs_;
  std::optional<beamora::base::ExitStatus> status;
  while (!(status = listing.TryWait())) {
    if (clock.NowMs() >= deadline) {
      listing.Kill();
      listing.Wait();
      return fail(kListingFailed, "the listing run took longer than " +
                                      std::to_string(listingLimitMs_) + " ms and was killed");
    }
    clock.SleepMs(kListingPollMs);
  }
  // Whatever the muxer itself started must not outlive the listing run (its group outlives the
  // reaped leader only while such a member lives).
  ::kill(-pid, SIGKILL);
  if (!status->success()) {
    MDH_LOG("MDH: the listing run ended with exit code %d, signal %d", status->code,
            status->signal);
  }
  return kOk;
}

int TSMuxer::writeMeta(const std::string& mkvPath, const std::string& listingPath,
                       const std::string& profilePath) {
  beamora::base::UniqueFile file = beamora::base::UniqueFile::Open(listingPath, "rb");
  if (!file) {
    std::printf("can not open file: %s\n", listingPath.c_str());
    return fail(kListingFailed, "cannot read the listing " + listingPath);
  }
  std::string listing(kMaxListingBytes, '\0');
  listing.resize(std::fread(listing.data(), 1, listing.size(), file.get()));
  file.Close();

  const std::optional<std::string> profile =
      buildProfile(chooseTracks(parseListing(listing)), mkvPath);
  if (!profile) return fail(kNoVideoTrack, "no H.264 track in " + mkvPath);
  std::printf("encode profile: %s\n", profile->c_str());

  beamora::base::UniqueFd out = createExclusive(profilePath);
  if (!out) {
    std::printf("can not open file: %s\n", profilePath.c_str());
    return fail(kFileError, "cannot create " + profilePath + ": " + std::strerror(errno));
  }
  const bool written = beamora::base::WriteAll(out.get(), *profile);
  out.Reset();
  if (!written) return fail(kFileError, "cannot write " + profilePath);
  return kOk;
}

int TSMuxer::StartMux(const std::string& mkvPath, const std::string& outputPath) {
  error_.clear();
  if (running()) {
    std::printf("%s: muxer processing!\n", "TSMuxer::StartMux");
    return fail(kBusy, "a muxer still runs");
  }
  joinReaper();
  if (std::string why = checkPaths(muxerPath_, mkvPath, outputPath); !why.empty()) {
    return fail(kRefusedPath, why);
  }
  if (int rc = makeFolder(); rc != kOk) return rc;
  const std::string listingPath = folder_ + "/" + kListingName;
  const std::string profilePath = folder_ + "/" + kProfileName;
  if (int rc = listTracks(mkvPath, listingPath); rc != kOk) return rc;
  if (int rc = writeMeta(mkvPath, listingPath, profilePath); rc != kOk) return rc;

  int error = 0;
  beamora::base::Process remux = spawn({muxerPath_, profilePath, outputPath}, -1, &error);
  if (!remux.running()) {
    return fail(kStartFailed, "cannot start " + muxerPath_ + ": " + spawnErrorText(error));
  }
  MDH_LOG("MDH: muxer started (pid %d): %s -> %s", static_cast<int>(remux.pid()), mkvPath.c_str(),
          outputPath.c_str());
  process_ = std::move(remux);
  // Reaps the remux run when it ends; stop() kills it, and this thread is joined by stop(), the
  // next StartMux or the destructor.
  reaper_ = std::thread([this] { process_.Wait(); });
  return kOk;
}

bool TSMuxer::running() { return process_.running(); }

std::optional<beamora::base::ExitStatus> TSMuxer::exitStatus() {
  if (process_.running()) return std::nullopt;
  return process_.TryWait();
}

int TSMuxer::stop() {
  // The process holder never signals a reaped child, so the kill cannot reach anyone else.
  process_.Kill();
  joinReaper();
  return 0;
}

void TSMuxer::joinReaper() {
  if (reaper_.joinable()) reaper_.join();
}

}  // namespace mediahost
