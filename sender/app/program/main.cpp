// beamora-sender: the sender program. The whole run is the application object's start-up.
#include <string>
#include <vector>

#include "CodecLibraryHandles.h"
#include "MainApp.h"
#include "UpdateCheck.h"

// Fontconfig, Pango, GLib and Xlib keep process-wide caches that they never free; LeakSanitizer
// (ASan builds) must not report them as leaks of ours. Only read by the sanitizer runtime.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\n"
         "leak:libX11.so\n";
}

namespace {

// The process-wide objects the start-up needs before it runs; made in this order and gone in
// the reverse one after it (a codec library that cannot be loaded only turns its coding off).
class ProcessObjects {
 public:
  ProcessObjects() {
    // libcurl's global set-up is not thread-safe: done here, before any worker exists.
    beamora::sender::InitHttpOnce();
    CodecLibraryHandles::LoadAll();
  }
  ~ProcessObjects() { CodecLibraryHandles::FreeAll(); }
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;
};

// The process-wide objects are made only by the start that becomes the running sender: a second
// start hands over and exits without loading a codec or setting up HTTP.
class SenderPlatform : public beamora::sender::RealStartupPlatform {
 public:
  void RunMainWindow() override {
    const ProcessObjects objects;
    RealStartupPlatform::RunMainWindow();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  SenderPlatform platform;
  beamora::sender::CKVinMainApp app(platform);
  app.InitInstance(args);
  return 0;
}
