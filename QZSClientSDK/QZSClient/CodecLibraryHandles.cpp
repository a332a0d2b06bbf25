/*
 * Keeps one process-wide record of the two encoder library handles behind one mutex, so every call
 * here is serialised on it. LoadAllFrom fills the record once and remembers the folder, and
 * FreeAll empties it so that a later load runs again. The Bind calls resolve entry points into a
 * local struct and copy it to the caller only when every required name resolved, so a failure
 * leaves the caller's struct untouched. BindMotionenc retries the load itself when the handle is
 * empty, from the remembered folder or else the program's lib folder.
 */
#include "CodecLibraryHandles.h"

#include <mutex>

#include "KVErrorHandler.h"
#include "beamora/base/Paths.h"
#include "beamora/base/SharedLibrary.h"
#include "beamora/base/Text.h"

namespace {

using beamora::base::SharedLibrary;

struct Handles {
  std::mutex mutex;
  bool loaded = false;
  std::string folder;  // where LoadAll looked; Motionenc's later load looks there too
  SharedLibrary stillcodec;
  SharedLibrary motionenc;
};

// A function-local static, built on first use, so the record exists whenever any call first
// arrives.
Handles& TheHandles() {
  static Handles handles;
  return handles;
}

// Writes the lookup into out whether or not it succeeds, so on failure out is null.
template <typename F>
bool Lookup(SharedLibrary& lib, const char* name, F*& out) {
  out = lib.Function<F>(name);
  return out != nullptr;
}

}  // namespace

void CodecLibraryHandles::LoadAll() { LoadAllFrom(beamora::base::ProgramLibFolder()); }

void CodecLibraryHandles::LoadAllFrom(const std::string& folder) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.loaded) return;
  // The flag is set before the loads run, so a library that failed to load is not retried by
  // LoadAll until FreeAll. Only BindMotionenc retries.
  h.loaded = true;
  h.folder = folder;
  h.stillcodec = SharedLibrary::LoadFrom(folder, kStillcodecName);
  h.motionenc = SharedLibrary::LoadFrom(folder, kMotionencName);
}

void CodecLibraryHandles::FreeAll() {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.stillcodec = SharedLibrary();
  h.motionenc = SharedLibrary();
  h.loaded = false;
  h.folder.clear();
}

bool CodecLibraryHandles::HasStillcodec() {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.stillcodec.IsLoaded();
}

bool CodecLibraryHandles::HasMotionenc() {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.motionenc.IsLoaded();
}

int CodecLibraryHandles::BindStillcodec(StillcodecEntryPoints& entry, KVErrorHandler& failing) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  StillcodecEntryPoints found;
  // The || chain stops at the first failing step. Without the stillcodec handle's own error text,
  // the reason reads "libstillcodec.so was not loaded".
  if (!h.stillcodec.IsLoaded() || !Lookup(h.stillcodec, "Stillcodec_Init", found.init) ||
      !Lookup(h.stillcodec, "Stillcodec_Encode", found.encode) ||
      !Lookup(h.stillcodec, "Stillcodec_Close", found.close)) {
    // Either why the load at start failed, or which entry point is missing.
    const std::string why = h.stillcodec.error().empty()
                                ? "lib" + std::string(kStillcodecName) + ".so was not loaded"
                                : h.stillcodec.error();
    failing.SetError(CodecLibraryHandles::kErrJpegLibrary, beamora::base::Utf8ToWide(why),
                     std::wstring(), __LINE__, __FILE__);
    return CodecLibraryHandles::kErrJpegLibrary;
  }
  entry = found;
  return 0;
}

int CodecLibraryHandles::BindMotionenc(MotionencEntryPoints& entry, KVErrorHandler& failing) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.motionenc.IsLoaded()) {
    // An empty folder means no LoadAll or LoadAllFrom since start or since the last FreeAll.
    const std::string folder = h.folder.empty() ? beamora::base::ProgramLibFolder() : h.folder;
    h.motionenc = SharedLibrary::LoadFrom(folder, kMotionencName);
  }
  MotionencEntryPoints found;
  if (!h.motionenc.IsLoaded() || !Lookup(h.motionenc, "H264_Encode_Init", found.init) ||
      !Lookup(h.motionenc, "H264_Encode", found.encode) ||
      !Lookup(h.motionenc, "H264_Encode_Close", found.close)) {
    failing.SetError(CodecLibraryHandles::kErrH264Library,
                     beamora::base::Utf8ToWide(h.motionenc.error()), std::wstring(), __LINE__,
                     __FILE__);
    return CodecLibraryHandles::kErrH264Library;
  }
  // Optional: the result is ignored, so a library without this name leaves forceKeyFrame null and
  // binding still succeeds.
  Lookup(h.motionenc, "H264_Encode_ForceKeyFrame", found.forceKeyFrame);
  // Both or neither: pictures converted by one library are coded by the same.
  if (!Lookup(h.motionenc, "H264_Encode_I420", found.encodeI420) ||
      !Lookup(h.motionenc, "H264_Convert_I420", found.convertI420)) {
    // Clearing both makes a half-exported pair count as absent.
    found.encodeI420 = nullptr;
    found.convertI420 = nullptr;
  }
  entry = found;
  return 0;
}
