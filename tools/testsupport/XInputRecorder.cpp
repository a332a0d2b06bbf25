#include "XInputRecorder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "beamora/ui/XEventWait.h"

namespace beamora::test {

std::string Describe(const RecordedInput& input) {
  static const char* const kNames[] = {"key press", "key release", "button press", "button release",
                                       "motion"};
  char text[128];
  std::snprintf(text, sizeof text, "%s %u sym 0x%lx at %d,%d", kNames[static_cast<int>(input.kind)],
                input.detail, input.keysym, input.x, input.y);
  return text;
}

namespace {

// Level 0 of the keycode as the server has it now. Xlib's own copy of the map follows mapping
// changes only when it gets round to reloading it, and a key on a keycode remapped a moment
// before then read as NoSymbol now and then.
unsigned long ServerKeysym(Display* display, KeyCode code) {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(display, code, 1, &per);
  if (syms == nullptr) return NoSymbol;
  const unsigned long sym = per > 0 ? syms[0] : NoSymbol;
  XFree(syms);
  return sym;
}

// The input an event carries; nothing for other events. A key's keysym is the one it had when
// the event was read.
std::optional<RecordedInput> Recorded(XEvent& event) {
  RecordedInput input{};
  switch (event.type) {
    case MappingNotify:
      XRefreshKeyboardMapping(&event.xmapping);
      return std::nullopt;
    case KeyPress:
    case KeyRelease:
      input.kind = event.type == KeyPress ? RecordedInput::Kind::kKeyPress
                                          : RecordedInput::Kind::kKeyRelease;
      input.detail = event.xkey.keycode;
      input.keysym = ServerKeysym(event.xkey.display, static_cast<KeyCode>(event.xkey.keycode));
      input.x = event.xkey.x_root;
      input.y = event.xkey.y_root;
      break;
    case ButtonPress:
    case ButtonRelease:
      input.kind = event.type == ButtonPress ? RecordedInput::Kind::kButtonPress
                                             : RecordedInput::Kind::kButtonRelease;
      input.detail = event.xbutton.button;
      input.x = event.xbutton.x_root;
      input.y = event.xbutton.y_root;
      break;
    case MotionNotify:
      input.kind = RecordedInput::Kind::kMotion;
      input.x = event.xmotion.x_root;
      input.y = event.xmotion.y_root;
      break;
    default:
      return std::nullopt;
  }
  return input;
}

}  // namespace

XInputRecorder::XInputRecorder() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | StructureNotifyMask;
  const Window window =
      XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                    DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display_, window);
  // Shown once MapNotify arrives; only then can it take the focus.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool mapped = false;
  for (;;) {
    beamora::ui::TakeXEvents(display_, [&](const XEvent& event) {
      if (event.type == MapNotify && event.xmap.window == window) mapped = true;
    });
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (mapped || left.count() <= 0 ||
        beamora::ui::WaitForXEvents(display_, static_cast<int>(left.count())) !=
            beamora::ui::XWait::kEvents) {
      break;
    }
  }
  if (!mapped) return;
  // A test's key may stay down while the machine is slow; the server's repeats would then be
  // recorded as presses the test never made.
  XAutoRepeatOff(display_);
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XSync(display_, False);
  window_ = window;
}

XInputRecorder::~XInputRecorder() {
  if (display_ == nullptr) return;
  if (window_ != 0) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

void XInputRecorder::Pump(int timeout_ms) {
  beamora::ui::WaitForXEvents(display_, timeout_ms);
  beamora::ui::TakeXEvents(display_, [this](XEvent& event) {
    if (std::optional<RecordedInput> input = Recorded(event)) events_.push_back(*input);
  });
}

std::vector<RecordedInput> XInputRecorder::Wait(size_t count,
                                                const std::vector<RecordedInput::Kind>& wanted,
                                                int timeout_ms) {
  std::vector<RecordedInput> out;
  if (display_ == nullptr) return out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto matches = [&](const RecordedInput& e) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), e.kind) != wanted.end();
  };
  for (;;) {
    const size_t have = static_cast<size_t>(std::count_if(events_.begin(), events_.end(), matches));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (have >= count || left.count() <= 0) break;
    Pump(static_cast<int>(left.count()));
  }
  std::vector<RecordedInput> rest;
  for (const RecordedInput& e : events_) {
    // Events of other kinds are dropped; matching ones past count stay for the next wait.
    if (!matches(e)) continue;
    (out.size() < count ? out : rest).push_back(e);
  }
  events_ = std::move(rest);
  return out;
}

void XInputRecorder::Clear() {
  if (display_ == nullptr) return;
  XSync(display_, False);
  Pump(0);
  events_.clear();
}

}  // namespace beamora::test
