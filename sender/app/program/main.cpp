// beamora-sender: the sender program. The whole run is the application object's start-up.
//
// The program itself holds only the start-up decisions: a second start, which hands its command
// line to the running sender and exits, must not pay for mapping the hundred-odd libraries of
// the toolkit, the codecs and the client SDK. They come with the main window's part
// (libbeamora_sender_window.so in the program's lib folder), loaded once this start has become
// the running sender.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MainApp.h"
#include "SenderWindowEntry.h"
#include "beamora/base/Paths.h"

// Fontconfig, Pango, GLib and Xlib keep process-wide caches that they never free; LeakSanitizer
// (ASan builds) must not report them as leaks of ours. Only read by the sanitizer runtime.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\n"
         "leak:libX11.so\n";
}

// Pango loads fonts on a GLib thread of its own while fontconfig, which is not built for
// ThreadSanitizer, guards its caches in ways TSan cannot see (TSan builds only). Only races
// inside the font libraries themselves are let through: one that passes through GLib or the
// drawing library on its way to the program's own code is still reported. When the X
// connection breaks, Xlib's I/O error path releases the display lock that the interrupted call
// then releases again: the program ends there, and the report is Xlib's alone.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libfontconfig.so.1\nrace:libfontconfig.so\nrace:libpango\n"
         "race:libharfbuzz.so\nmutex:libX11.so\n";
}

namespace {

class SenderPlatform : public beamora::sender::RealStartupPlatform {
 public:
  void RunMainWindow(bool readCommandFile) override {
    const std::string path =
        beamora::base::ProgramLibFolder() + "/" + beamora::sender::kSenderWindowLibrary;
    // Global and bound lazily, as if the program had been linked with it: the codec libraries
    // it loads later find what they need among its libraries, and only the functions called are
    // looked up. It stays loaded until the process ends, as its exit handlers and the libraries'
    // caches expect.
    void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (library == nullptr) {
      std::fprintf(stderr, "beamora-sender: cannot load the main window: %s\n", dlerror());
      failed_ = true;
      return;
    }
    auto* run = reinterpret_cast<beamora::sender::SenderWindowRun*>(
        dlsym(library, beamora::sender::kSenderWindowEntry));
    if (run == nullptr) {
      std::fprintf(stderr, "beamora-sender: %s has no %s\n", path.c_str(),
                   beamora::sender::kSenderWindowEntry);
      failed_ = true;
      return;
    }
    if (!run(readCommandFile)) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  SenderPlatform platform;
  beamora::sender::CKVinMainApp app(platform);
  app.InitInstance(args);
  return platform.failed() ? 1 : 0;
}
