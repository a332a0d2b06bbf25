#include "RemoteInput.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using remote_input::KeyInput;
using remote_input::MouseInput;
using remote_input::ScreenRect;
namespace ri = remote_input;

namespace {

struct SharedState {
  std::mutex mutex;
  uint8_t lockStates[3] = {0, 0, 0};
  uint8_t lastButtons = 0;
  int selectedMonitor = -1;
  int viewport[4] = {-1, -1, -1, -1};
  ScreenRect selected;
  ScreenRect desk;
};

SharedState& Shared() {
  static SharedState* state = new SharedState();
  return *state;
}

struct KeyTableEntry {
  uint16_t code, value;
};
constexpr KeyTableEntry kKeyTableExceptions[] = {
    {96, 0xE01C},  {97, 0xE01D},  {98, 0xE035},  {99, 0xE037},  {100, 0xE038}, {102, 0xE047},
    {103, 0xE048}, {104, 0xE049}, {105, 0xE04B}, {106, 0xE04D}, {107, 0xE04F}, {108, 0xE050},
    {109, 0xE051}, {110, 0xE052}, {111, 0xE053}, {113, 0xF0AD}, {114, 0xF0AE}, {115, 0xF0AF},
    {119, 0xF013}, {125, 0xE05B}, {126, 0xE05C}, {127, 0xE05D}, {136, 0xF0AA}, {155, 0xF0B4},
    {156, 0xF0AB}, {158, 0xF0A6}, {159, 0xF0A7}, {163, 0xF0B0}, {164, 0xF0B3}, {165, 0xF0B1},
    {166, 0xF0B2}, {171, 0xF0B5}, {172, 0xF0AC}, {173, 0xF0A8}};

// One axis: v (0..65535 over target t) as 0..65535 over reference r; truncating as the input
// rules are written.
int ScaleAxis(int rStart, int rSize, int tStart, int tSize, int v) {
  if (rSize <= 0) return v;
  const int64_t a = (int64_t{tStart - rStart} * 65536) / rSize;
  const int64_t b = (int64_t{v} * tSize) / rSize;
  return static_cast<int>(static_cast<double>(a + b) + 0.5);
}

// The normalised values over reference r that land on pixels of [start, start + size).
void AxisRange(int rStart, int rSize, int start, int size, int* lo, int* hi) {
  if (rSize <= 0) {
    *lo = 0;
    *hi = 65535;
    return;
  }
  auto ceilDiv = [](int64_t n, int64_t d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); };
  *lo = static_cast<int>(ceilDiv(int64_t{start - rStart} * 65536, rSize));
  *hi = static_cast<int>(ceilDiv(int64_t{start + size - rStart} * 65536, rSize) - 1);
  if (*hi < *lo) *hi = *lo;
}

}  // namespace

RemoteInput::~RemoteInput() {
  std::lock_guard lock(Shared().mutex);
  injector_.reset();
}

uint16_t RemoteInput::KeyTableValue(uint16_t code) {
  if (code >= kKeyTableSize) return code;
  for (const KeyTableEntry& e : kKeyTableExceptions) {
    if (e.code == code) return e.value;
  }
  return code;
}

std::optional<KeyInput> RemoteInput::KeyFor(uint16_t type, uint16_t code, int32_t value) {
  if (type != 1) return std::nullopt;
  const uint16_t v = KeyTableValue(code);
  KeyInput key;
  if (v >= 0xF000) {
    key.virtual_key = v & 0xFF;
  } else if (v >= 0xE000) {
    key.scan = v & 0xFF;
    key.flags = ri::kKeyScanCode | ri::kKeyExtended;
  } else {
    key.scan = v;
    key.flags = ri::kKeyScanCode;
  }
  // Any non-zero value (a repeat too) presses.
  if (value == 0) key.flags |= ri::kKeyUp;
  return key;
}

std::optional<MouseInput> RemoteInput::MouseFor(uint8_t buttons, int8_t dx, int8_t dy, int8_t wheel,
                                                uint8_t lastButtons) {
  if ((buttons & 0x08) == 0) return std::nullopt;
  MouseInput m;
  m.dx = dx;
  m.dy = -dy;
  m.flags = ri::kMouseMove;
  const struct {
    uint8_t bit;
    uint32_t down, up;
  } map[] = {{0x01, ri::kMouseLeftDown, ri::kMouseLeftUp},
             {0x02, ri::kMouseRightDown, ri::kMouseRightUp},
             {0x04, ri::kMouseMiddleDown, ri::kMouseMiddleUp}};
  for (const auto& b : map) {
    if (((buttons ^ lastButtons) & b.bit) != 0) m.flags |= (buttons & b.bit) ? b.down : b.up;
  }
  if (wheel != 0) {
    m.flags |= ri::kMouseWheel;
    m.wheel = wheel < 8 ? -ri::kWheelDelta * wheel : ri::kWheelDelta * (16 - wheel);
  }
  return m;
}

std::vector<uint32_t> RemoteInput::CodePoints(std::span<const uint16_t> units) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        out.push_back(0x10000 + ((uint32_t{u} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      }
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) continue;
    out.push_back(u);
  }
  return out;
}

ri::InputInjector* RemoteInput::Injector() {
  if (!injectorTried_) {
    injectorTried_ = true;
    injector_ = ri::MakeInputInjector();
  }
  return injector_.get();
}

void RemoteInput::SendKey(uint16_t type, uint16_t code, int32_t value) {
  const std::optional<KeyInput> key = KeyFor(type, code, value);
  if (!key) return;
  std::lock_guard lock(Shared().mutex);
  if (ri::InputInjector* injector = Injector()) injector->SendKey(*key);
}

void RemoteInput::SendMouseButtons(uint8_t buttons, int8_t dx, int8_t dy, int8_t wheel) {
  SharedState& s = Shared();
  std::lock_guard lock(s.mutex);
  std::optional<MouseInput> mouse = MouseFor(buttons, dx, dy, wheel, s.lastButtons);
  if (!mouse) return;
  if (ri::InputInjector* injector = Injector()) {
    // A relative move stops at the selected monitor's edge, as an absolute position does.
    const ScreenRect& mon = s.selected;
    int x = 0, y = 0;
    if ((mouse->dx != 0 || mouse->dy != 0) && mon.width > 0 && mon.height > 0 &&
        injector->PointerPosition(&x, &y)) {
      mouse->dx = std::clamp(x + mouse->dx, mon.x, mon.x + mon.width - 1) - x;
      mouse->dy = std::clamp(y + mouse->dy, mon.y, mon.y + mon.height - 1) - y;
    }
    injector->SendMouse(*mouse);
  }
  s.lastButtons = buttons;
}

void RemoteInput::MapToScreen(uint16_t x, uint16_t y) {
  SharedState& s = Shared();
  std::lock_guard lock(s.mutex);
  ri::InputInjector* injector = Injector();
  if (injector == nullptr) return;
  const bool viewport = s.viewport[0] >= 0;
  const ScreenRect vp{s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]};
  MouseInput m;
  // The rectangle the position may land in, as normalised ranges over the reference.
  int xLo = 0, xHi = 65535, yLo = 0, yHi = 65535;
  if (s.selectedMonitor < 0) {
    m.flags = ri::kMouseMove | ri::kMouseAbsolute;
    m.dx = x;
    m.dy = y;
    if (viewport) {
      const ScreenRect& r = s.selected;
      m.dx = ScaleAxis(r.x, r.width, vp.x, vp.width, x);
      m.dy = ScaleAxis(r.y, r.height, vp.y, vp.height, y);
    }
  } else {
    m.flags = ri::kMouseMove | ri::kMouseVirtualDesk | ri::kMouseAbsolute;
    const ScreenRect& r = s.desk;
    const ScreenRect& mon = s.selected;
    const ScreenRect t =
        viewport ? ScreenRect{mon.x + vp.x, mon.y + vp.y, vp.width, vp.height} : mon;
    m.dx = ScaleAxis(r.x, r.width, t.x, t.width, x);
    m.dy = ScaleAxis(r.y, r.height, t.y, t.height, y);
    AxisRange(r.x, r.width, mon.x, mon.width, &xLo, &xHi);
    AxisRange(r.y, r.height, mon.y, mon.height, &yLo, &yHi);
  }
  m.dx = std::clamp(m.dx, xLo, xHi);
  m.dy = std::clamp(m.dy, yLo, yHi);
  injector->SendMouse(m);
}

void RemoteInput::TypeText(std::span<const uint16_t> units) {
  const std::vector<uint32_t> chars = CodePoints(units);
  std::lock_guard lock(Shared().mutex);
  ri::InputInjector* injector = Injector();
  if (injector == nullptr) return;
  for (uint32_t c : chars) {
    injector->SendKey({0, c, ri::kKeyUnicode});
    injector->SendKey({0, c, ri::kKeyUnicode | ri::kKeyUp});
  }
}

void RemoteInput::SelectMonitor(int index) {
  SharedState& s = Shared();
  std::lock_guard lock(s.mutex);
  s.lastButtons = 0;
  ri::InputInjector* injector = Injector();
  const std::vector<ScreenRect> monitors =
      injector ? injector->Monitors() : std::vector<ScreenRect>{};
  if (index >= 0 && static_cast<size_t>(index) < monitors.size()) {
    s.selected = monitors[static_cast<size_t>(index)];
    s.desk = ri::VirtualDeskOf(monitors);
  } else {
    const ScreenRect primary = injector ? injector->PrimaryScreen() : ScreenRect{};
    s.selected = {0, 0, primary.width, primary.height};
    index = -1;
  }
  s.selectedMonitor = index;
}

void RemoteInput::SetViewport(int x, int y, int width, int height) {
  SharedState& s = Shared();
  std::lock_guard lock(s.mutex);
  s.viewport[0] = x;
  s.viewport[1] = y;
  s.viewport[2] = width;
  s.viewport[3] = height;
}

std::vector<RemoteInput::LockRecord> RemoteInput::LockKeyRecords(bool onlyChanged) {
  SharedState& s = Shared();
  std::lock_guard lock(s.mutex);
  ri::InputInjector* injector = Injector();
  ri::LockStates states;
  if (injector == nullptr || !injector->ReadLockStates(&states)) return {};
  const std::optional<bool> now[3] = {states.num, states.caps, states.scroll};
  std::vector<LockRecord> records;
  for (uint8_t key = 0; key < 3; ++key) {
    // A state nobody knows is not reported rather than reported off.
    if (!now[key]) continue;
    const uint8_t on = *now[key] ? 1 : 0;
    if (!onlyChanged || on != s.lockStates[key]) records.push_back({0xF4, 0x11, key, on});
    s.lockStates[key] = on;
  }
  return records;
}

int RemoteInput::SelectedMonitor() {
  std::lock_guard lock(Shared().mutex);
  return Shared().selectedMonitor;
}

uint8_t RemoteInput::LastButtons() {
  std::lock_guard lock(Shared().mutex);
  return Shared().lastButtons;
}

void RemoteInput::ResetSharedStateForTesting() {
  SharedState& s = Shared();
  std::lock_guard lock(s.mutex);
  std::fill(std::begin(s.lockStates), std::end(s.lockStates), 0);
  s.lastButtons = 0;
  s.selectedMonitor = -1;
  std::fill(std::begin(s.viewport), std::end(s.viewport), -1);
  s.selected = {};
  s.desk = {};
}
