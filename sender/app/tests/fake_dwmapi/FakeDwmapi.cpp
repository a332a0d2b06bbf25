// The two composition calls the sender makes, answering from a state the test sets and
// recording each switch, so tests see what the settings asked of the desktop.
#include <string>

namespace {
int composition_on = 1;
std::string calls;
}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT long DwmIsCompositionEnabled(int* enabled) {
  if (!enabled) return 0x80070057L;  // E_INVALIDARG
  *enabled = composition_on;
  return 0;
}

EXPORT long DwmEnableComposition(unsigned action) {
  calls += "DwmEnableComposition " + std::to_string(action) + "\n";
  composition_on = action != 0;
  return 0;
}

EXPORT void FakeDwmSetComposition(int on) { composition_on = on; }
EXPORT const char* FakeDwmCalls() { return calls.c_str(); }
EXPORT void FakeDwmClear() { calls.clear(); }
