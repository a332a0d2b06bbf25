/*
 * Loads libmediainfo once per process and resolves four of its C functions. Each CVideoInfo holds
 * one library handle, made at construction and freed at destruction. Open fills the public text
 * fields from the general, video, audio and image streams of the opened file.
 */
#include "VideoInfo.h"

#include <beamora/base/SharedLibrary.h>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace castlink {
namespace {

// The library's C interface (MediaInfoDLL.h), wide-text variant.
enum StreamKind { kGeneral = 0, kVideo = 1, kAudio = 2, kImage = 5 };
// Passed as the info kind and the search kind of MediaInfo_Get: return the text of the parameter
// found by its name.
enum InfoKind { kInfoName = 0, kInfoText = 1 };
using NewFn = void*();
using OpenFn = size_t(void*, const wchar_t*);
using GetFn = const wchar_t*(void*, int, size_t, const wchar_t*, int, int);
using DeleteFn = void(void*);

struct MediaInfoLibrary {
  beamora::base::SharedLibrary library;
  NewFn* create = nullptr;
  OpenFn* open = nullptr;
  GetFn* get = nullptr;
  DeleteFn* destroy = nullptr;
  bool ready = false;
};

// Loaded on first use and kept for the life of the process: handles may be made on any thread.
const MediaInfoLibrary& Library() {
  static MediaInfoLibrary lib;
  static std::once_flag once;
  std::call_once(once, [] {
    lib.library = beamora::base::SharedLibrary::LoadSystem("libmediainfo.so.0");
    if (!lib.library) return;
    lib.create = lib.library.Function<NewFn>("MediaInfo_New");
    lib.open = lib.library.Function<OpenFn>("MediaInfo_Open");
    lib.get = lib.library.Function<GetFn>("MediaInfo_Get");
    lib.destroy = lib.library.Function<DeleteFn>("MediaInfo_Delete");
    // ready is set only when all four symbols resolved; otherwise no handle is ever made.
    lib.ready = lib.create && lib.open && lib.get && lib.destroy;
  });
  return lib;
}

// Atomic because constructors on any thread read it.
std::atomic<bool> g_useLibrary{true};

}  // namespace

bool CVideoInfo::LibraryAvailable() { return Library().ready; }

void CVideoInfo::UseLibrary(bool use) { g_useLibrary = use; }

CVideoInfo::CVideoInfo() {
  const MediaInfoLibrary& lib = Library();
  if (lib.ready && g_useLibrary) handle_ = lib.create();
}

CVideoInfo::~CVideoInfo() {
  if (handle_) Library().destroy(handle_);
}

bool CVideoInfo::Open(const wchar_t* path) {
  if (!handle_) return false;
  const MediaInfoLibrary& lib = Library();
  const std::wstring whole(path);
  const size_t slash = whole.find_last_of(L'/');
  // Set before opening, so a file the library cannot open still yields its name: "/a/b/clip.mkv"
  // gives "clip.mkv", and a path without '/' is kept whole.
  fileName = slash == std::wstring::npos ? whole : whole.substr(slash + 1);
  if (lib.open(handle_, path) == 0) return false;
  auto get = [&](StreamKind kind, const wchar_t* parameter) {
    const wchar_t* text = lib.get(handle_, kind, 0, parameter, kInfoText, kInfoName);
    return std::wstring(text ? text : L"");
  };
  extension = get(kGeneral, L"FileExtension");
  // Newer libraries leave the old "Codec" parameter empty; "Format" names the same thing.
  auto codec = [&](StreamKind kind) {
    std::wstring name = get(kind, L"Codec");
    return name.empty() ? get(kind, L"Format") : name;
  };
  videoCodec = codec(kVideo);
  audioCodec = codec(kAudio);
  imageCodec = codec(kImage);
  size = get(kGeneral, L"FileSize");
  duration = get(kGeneral, L"Duration");
  // When the general stream has no duration, the first audio stream's duration is used.
  if (duration.empty()) duration = get(kAudio, L"Duration");
  resolution.clear();
  if (!videoCodec.empty()) {
    const std::wstring width = get(kVideo, L"Width");
    const std::wstring height = get(kVideo, L"Height");
    // A width of "1920" and a height of "1080" give "1920x1080"; a width or height of "0" leaves
    // resolution empty.
    if (width != L"0" && height != L"0") resolution = width + L"x" + height;
  }
  bitRate.clear();
  // The bit rate is read only for files that have audio and no video.
  if (videoCodec.empty() && !audioCodec.empty()) bitRate = get(kAudio, L"BitRate");
  return true;
}

}  // namespace castlink
