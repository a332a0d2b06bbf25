/*
 * Gives the exported C entry points one process-wide PanelWatcher and one SlideshowScore. The
 * first MonitorStart saves the slideshow score and then starts the watcher. SetSlideshowWinSAT
 * changes the score under the same library mutex. When the library unloads, its destructor
 * releases the watcher and restores the score, but only if it was saved. The two shell operations
 * first check the reported system version: a major version below 6, or a product type other than
 * workstation, gives -1.
 */
#include "Panelwatch.h"

#include <mutex>

#include "PanelWatcher.h"
#include "SlideshowScore.h"
#include "X11Probe.h"
#include "beamora/base/WindowsVersion.h"
#include "beamora/watchers/X11Desktop.h"

namespace {

using panelwatch::PanelWatcher;

struct Library {
  // No program holds DirectDraw's exclusive mode here: the probe always answers DD_OK.
  PanelWatcher watcher{[] { return std::make_unique<panelwatch::X11Probe>(); },
                       [] { return panelwatch::kDdOk; }};
  std::mutex mutex;  // guards the two members below
  bool initialised = false;
  panelwatch::SlideshowScore slideshow;
};

Library& TheLibrary() {
  // The Library is never deleted, so it stays valid when the destructor hook runs, whatever order
  // static objects are torn down in.
  static Library* library = new Library;  // released by the unload hook below
  return *library;
}

bool IsVistaOrLaterWorkstation() {
  const beamora::base::WindowsVersion version = beamora::base::GetWindowsVersion();
  return version.major >= 6 && version.product_type == beamora::base::kVerNtWorkstation;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int MonitorStart(MonitorCallback callback) {
  Library& library = TheLibrary();
  {
    std::lock_guard lock(library.mutex);
    // The score is saved only once, so a later Start cannot capture the 0 that Set(1) wrote and
    // later restore that 0 as if it were the original.
    if (!library.initialised) {
      library.initialised = true;
      library.slideshow.Save();
    }
  }
  // Start runs after the library lock is dropped, because the watcher guards its own state with
  // its own mutex.
  return library.watcher.Start(callback);
}

__attribute__((visibility("default"))) int MonitorStop(MonitorCallback callback) {
  return TheLibrary().watcher.Stop(callback);
}

__attribute__((visibility("default"))) int MonitorSetOptions(int interval_ms, int mode) {
  return TheLibrary().watcher.SetOptions(interval_ms, mode);
}

__attribute__((visibility("default"))) int MonitorAddWindowClass(
    const struct MonitorWindowClass* record) {
  return TheLibrary().watcher.AddWindowClass(record);
}

__attribute__((visibility("default"))) int ReopenExplorerWindows(void) {
  // On a qualifying version this only answers 0; nothing else is done.
  return IsVistaOrLaterWorkstation() ? 0 : -1;
}

__attribute__((visibility("default"))) int SetSlideshowWinSAT(int flag) {
  Library& library = TheLibrary();
  std::lock_guard lock(library.mutex);
  return library.slideshow.Set(flag);
}

__attribute__((visibility("default"))) int ClosePhotoViewerWindows(void) {
  if (!IsVistaOrLaterWorkstation()) return -1;
  std::unique_ptr<beamora::watchers::X11Desktop> desktop = beamora::watchers::X11Desktop::Open();
  // Having no display counts as success: there is simply no window to close.
  if (!desktop) return 0;
  for (Window window : desktop->ClientWindows()) {
    // The class is compared exactly, so case matters. IsWindow checks again that the listed window
    // still exists before it is closed.
    if (desktop->ClassName(window) == "Photo_Lightweight_Viewer" && desktop->IsWindow(window)) {
      desktop->Close(window);
    }
  }
  // Sync runs once, after every close request has been made.
  desktop->Sync();
  return 0;
}

}  // extern "C"

// Unloading the library stops the watcher and puts the slideshow score back, as process detach
// did.
__attribute__((destructor)) static void ReleaseOnUnload() {
  Library& library = TheLibrary();
  library.watcher.Release();
  std::lock_guard lock(library.mutex);
  // Set(0) runs only if Save ran. It writes back the saved value, or deletes the value if none
  // existed, so a library that was never started leaves the registry alone.
  if (library.initialised) library.slideshow.Set(0);
}
