#include "MediaFileInfo.h"

#include <beamora/base/LibraryTable.h>
#include <beamora/base/Text.h>

#include <climits>
#include <cstddef>
#include <mutex>

namespace beamora::sender {
namespace {

// The library's C interface, wide-text variant.
enum StreamKind { kGeneral = 0 };
enum InfoKind { kInfoName = 0, kInfoText = 1 };
using NewFn = void*();
using OpenFn = size_t(void*, const wchar_t*);
using CloseFn = void(void*);
using GetFn = const wchar_t*(void*, int, size_t, const wchar_t*, int, int);
using DeleteFn = void(void*);

struct Entries {
  beamora::base::SharedLibrary library;
  NewFn* create = nullptr;
  OpenFn* open = nullptr;
  CloseFn* close = nullptr;
  GetFn* get = nullptr;
  DeleteFn* destroy = nullptr;
  bool ready = false;
};

std::mutex& EntriesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Bound the first time the library loads, then kept for the process: unloading a C++ library
// with static state while handles may still exist is not worth the saving.
Entries& TheEntries() {
  static Entries entries;
  return entries;
}

// The entries when the library loads now (a test may hide it for a while), else null.
const Entries* Probe() {
  beamora::base::SharedLibrary probe = beamora::base::LoadLibraryByName("MediaInfo.dll");
  if (!probe) return nullptr;
  std::lock_guard<std::mutex> lock(EntriesMutex());
  Entries& e = TheEntries();
  if (!e.library) {
    e.library = std::move(probe);
    e.create = e.library.Function<NewFn>("MediaInfo_New");
    e.open = e.library.Function<OpenFn>("MediaInfo_Open");
    e.close = e.library.Function<CloseFn>("MediaInfo_Close");
    e.get = e.library.Function<GetFn>("MediaInfo_Get");
    e.destroy = e.library.Function<DeleteFn>("MediaInfo_Delete");
    e.ready = e.create && e.open && e.close && e.get && e.destroy;
  }
  return e.ready ? &e : nullptr;
}

// The decimal count at the start of the text (the library may add a fraction), saturated.
int LeadingCount(const std::wstring& text) {
  long long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + (c - L'0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

}  // namespace

bool MediaFileInfo::LibraryLoadable() { return Probe() != nullptr; }

MediaFileInfo::MediaFileInfo() {
  if (const Entries* e = Probe()) handle_ = e->create();
}

MediaFileInfo::~MediaFileInfo() {
  if (!handle_) return;
  const Entries& e = TheEntries();
  if (open_) e.close(handle_);
  e.destroy(handle_);
}

int MediaFileInfo::Open(const std::wstring& path) {
  if (!handle_) return 0;
  const Entries& e = TheEntries();
  if (open_) e.close(handle_);
  open_ = e.open(handle_, path.c_str()) == 1;
  return open_ ? 1 : 0;
}

std::wstring MediaFileInfo::General(const wchar_t* parameter) {
  if (!handle_ || !open_) return {};
  const wchar_t* text = TheEntries().get(handle_, kGeneral, 0, parameter, kInfoText, kInfoName);
  return text ? std::wstring(text) : std::wstring();
}

int MediaFileInfo::GetPlayTime() { return LeadingCount(General(L"PlayTime")); }

bool MediaFileInfo::IsAudioOnly() {
  return LeadingCount(General(L"AudioCount")) > 0 && LeadingCount(General(L"VideoCount")) == 0;
}

std::wstring PickMediaFile(beamora::desktop::FileChooser& chooser, const std::string& owner,
                           int* duration, bool* audio, std::function<void()> idle) {
  beamora::desktop::FileRequest request;
  // Titled by what is chosen; without a title the desktop's dialogs show an empty one.
  request.title = "Media files (all types)";
  request.filters = {{request.title, {"*.*"}}, {"All Files (*.*)", {"*.*"}}};
  request.parent = owner;
  request.idle = std::move(idle);
  std::string chosen;
  if (chooser.ChooseOpenFile(request, &chosen) != 0 || chosen.empty()) return {};
  const std::wstring path = beamora::base::Utf8ToWide(chosen);
  // The library is looked up by its system name only; the dialog's folder plays no part, so the
  // current folder is left alone.
  if (MediaFileInfo::LibraryLoadable()) {
    MediaFileInfo info;
    info.Open(path);
    if (duration) *duration = info.GetPlayTime() / 1000;
    if (audio) *audio = info.IsAudioOnly();
  }
  return path;
}

}  // namespace beamora::sender
