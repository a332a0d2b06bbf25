// The main window's part of beamora-sender: everything the running sender needs beyond the
// start-up decisions, loaded by the program once its start has become the running sender.
#include "CodecLibraryHandles.h"
#include "MainApp.h"
#include "SenderWindowEntry.h"
#include "UpdateCheck.h"

namespace {

// The process-wide objects the main window needs; made in this order and gone in the reverse
// one after it (a codec library that cannot be loaded only turns its coding off).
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

}  // namespace

extern "C" [[gnu::visibility("default")]] bool BeamoraSenderRunMainWindow(bool readCommandFile) {
  const ProcessObjects objects;
  return beamora::sender::RunSenderMainWindow(readCommandFile);
}
