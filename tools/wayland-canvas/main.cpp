// wayland-canvas: a full-screen Wayland window that shows what it is told and reports the input
// that reaches it, so the Wayland tests can check capture and remote input against a client of
// their own.
//
// Commands on standard input, one per line:
//   pattern N               the test desktop picture, frame N
//   fill X Y W H RRGGBB     a rectangle of one colour
//   quit
// Lines on standard output:
//   size W H                the window's size, once known
//   shown N                 the compositor shows the picture of the N-th command (1 = the first
//                           picture, drawn at start)
//   enter X Y | motion X Y  pointer position in the window (whole pixels)
//   button CODE 0|1         evdev button code, released or pressed
//   discrete AXIS STEPS     wheel clicks (axis 0 vertical, 1 horizontal)
//   key CODE 0|1            evdev key code, released or pressed
//   keyboard                the window has the keyboard focus
// Key repeat is ignored: only what the seat sends is reported.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "DesktopPicture.h"
#include "xdg-shell-client-protocol.h"

namespace {

// One shared-memory frame. busy is set when Show attaches it and cleared when the compositor
// releases it, so pixels are written only into a frame the compositor no longer reads.
struct Buffer {
  wl_buffer* buffer = nullptr;
  uint8_t* data = nullptr;
  bool busy = false;
};

// State shared by every listener through its user-data pointer. width and height stay 0 until a
// configure gives a positive size.
struct Canvas {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  int width = 0, height = 0;
  bool configured = false;
  bool running = true;
  std::vector<uint8_t> picture;  // what the window shows, B,G,R,X
  // Two buffers, so a new picture can be written while the compositor still holds the other one.
  Buffer buffers[2];
  // Counts the calls to Show and numbers the "shown" reports, so the picture drawn at start is 1.
  int commits = 0;
  // Standard-input bytes not yet ended by a newline, kept until the rest of the line arrives.
  std::string input;
};

// Writes one report line and flushes at once, so the test sees each event without waiting for the
// stdio buffer to fill.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  std::fflush(stdout);
}

// --- shm buffers -----------------------------------------------------------------------------

void BufferRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {BufferRelease};

// Each buffer gets its own memfd, mapping and single-buffer pool, with stride width*4; a 1920x1080
// window gives 8294400 bytes per buffer. The pool is destroyed and the fd closed right after the
// buffer is made, because the buffer and the mapping outlive both. The first failure returns
// false, and main then exits.
bool MakeBuffers(Canvas& c) {
  const size_t size = size_t(c.width) * c.height * 4;
  for (Buffer& b : c.buffers) {
    const int fd = memfd_create("wayland-canvas", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) return false;
    b.data = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (b.data == MAP_FAILED) return false;
    wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, int32_t(size));
    b.buffer =
        wl_shm_pool_create_buffer(pool, 0, c.width, c.height, c.width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
    wl_shm_pool_destroy(pool);
    close(fd);
  }
  return true;
}

// data is the heap int made for this commit in Show; it is printed and freed here, and the
// one-shot callback is destroyed.
void FrameDone(void* data, wl_callback* callback, uint32_t) {
  wl_callback_destroy(callback);
  Say("shown %d", *static_cast<int*>(data));
  delete static_cast<int*>(data);
}
const wl_callback_listener kFrameListener = {FrameDone};

// Shows the picture, with the damage given (window pixels).
void Show(Canvas& c, int x, int y, int w, int h) {
  // Takes a free buffer. When both are busy, dispatch blocks until a release event clears one, and
  // a dead connection ends the process.
  Buffer* free_buffer = nullptr;
  while (free_buffer == nullptr) {
    for (Buffer& b : c.buffers)
      if (!b.busy) free_buffer = &b;
    if (free_buffer == nullptr && wl_display_dispatch(c.display) < 0) std::exit(1);
  }
  // The whole picture is copied, not only the damage, because the free buffer may still hold a
  // picture two commits old.
  std::memcpy(free_buffer->data, c.picture.data(), c.picture.size());
  free_buffer->busy = true;
  wl_surface_attach(c.surface, free_buffer->buffer, 0, 0);
  wl_surface_damage_buffer(c.surface, x, y, w, h);
  // The frame callback is asked for before the commit so that it belongs to this commit; it fires
  // once the compositor shows this picture.
  wl_callback* frame = wl_surface_frame(c.surface);
  wl_callback_add_listener(frame, &kFrameListener, new int(++c.commits));
  wl_surface_commit(c.surface);
  // Sends the requests now, because main may next sleep in poll.
  wl_display_flush(c.display);
}

// Show copies picture.size() bytes into a buffer of width*height*4, so the picture returned here
// must be exactly that size.
void Pattern(Canvas& c, int n) {
  c.picture = beamora::test::DesktopPicture(c.width, c.height, n);
  Show(c, 0, 0, c.width, c.height);
}

// The rectangle is clipped to the window. With x=-10, w=30 and a width of 1920, x0 is 0 and x1 is
// 20. A rectangle wholly outside the window draws nothing but still commits, with empty damage,
// and still gets a shown report. Colour 0xFF8000 is stored as bytes 00,80,FF,FF.
void Fill(Canvas& c, int x, int y, int w, int h, uint32_t rgb) {
  const int x0 = std::clamp(x, 0, c.width), y0 = std::clamp(y, 0, c.height);
  const int x1 = std::clamp(x + w, 0, c.width), y1 = std::clamp(y + h, 0, c.height);
  for (int row = y0; row < y1; ++row) {
    uint8_t* p = &c.picture[(size_t(row) * c.width + x0) * 4];
    for (int col = x0; col < x1; ++col, p += 4) {
      p[0] = uint8_t(rgb);
      p[1] = uint8_t(rgb >> 8);
      p[2] = uint8_t(rgb >> 16);
      p[3] = 0xFF;
    }
  }
  Show(c, x0, y0, x1 - x0, y1 - y0);
}

// Unknown verbs and empty lines do nothing. Missing or unreadable numbers read as 0, and a colour
// that is not hexadecimal parses to 0, which is black.
void Command(Canvas& c, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "pattern") {
    int n = 0;
    in >> n;
    Pattern(c, n);
  } else if (verb == "fill") {
    int x = 0, y = 0, w = 0, h = 0;
    std::string colour;
    in >> x >> y >> w >> h >> colour;
    Fill(c, x, y, w, h, uint32_t(std::strtoul(colour.c_str(), nullptr, 16)));
  } else if (verb == "quit") {
    // Lines after quit that came in the same read are still carried out before the main loop
    // stops.
    c.running = false;
  }
}

// --- shell -----------------------------------------------------------------------------------

void WmPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
// Each ping must be answered, or the compositor may treat the window as unresponsive.
const xdg_wm_base_listener kWmBaseListener = {WmPing};

// The ack has to come before any commit that attaches a buffer. configured tells main that a whole
// configure sequence has arrived.
void SurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  auto* c = static_cast<Canvas*>(data);
  xdg_surface_ack_configure(surface, serial);
  c->configured = true;
}
const xdg_surface_listener kSurfaceListener = {SurfaceConfigure};

// Later configures with another size are ignored, so the buffers never need remaking. A 0x0
// configure leaves width at 0, and main keeps waiting.
void ToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto* c = static_cast<Canvas*>(data);
  // The size is fixed by the first full-screen configure.
  if (c->width == 0 && width > 0 && height > 0) {
    c->width = width;
    c->height = height;
  }
}
// The compositor asked the window to close; the main loop ends.
void ToplevelClose(void* data, xdg_toplevel*) { static_cast<Canvas*>(data)->running = false; }
// Bounds and capabilities are ignored; they are only present so the listener table is complete.
void ToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {ToplevelConfigure, ToplevelClose, ToplevelBounds,
                                                 ToplevelCapabilities};

// --- input -----------------------------------------------------------------------------------

void PointerEnter(void*, wl_pointer* pointer, uint32_t serial, wl_surface*, wl_fixed_t x,
                  wl_fixed_t y) {
  // No cursor over the window: the pictures the tests compare hold only what was drawn.
  wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
  // wl_fixed is 24.8 fixed point. floor maps 10.75 to 10 and -0.5 to -1, where a plain cast would
  // give 0.
  Say("enter %d %d", int(std::floor(wl_fixed_to_double(x))),
      int(std::floor(wl_fixed_to_double(y))));
}
// Leave is not reported.
void PointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void PointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  Say("motion %d %d", int(std::floor(wl_fixed_to_double(x))),
      int(std::floor(wl_fixed_to_double(y))));
}
// state 1 is pressed, 0 released.
void PointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  Say("button %u %u", button, state);
}
// Continuous axis values, frames and sources are ignored: only discrete wheel clicks are reported.
void PointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void PointerFrame(void*, wl_pointer*) {}
void PointerAxisSource(void*, wl_pointer*, uint32_t) {}
void PointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void PointerAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t steps) {
  Say("discrete %u %d", axis, steps);
}
// Never sent, because the seat is bound at version 5 at most.
void PointerAxisValue120(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener = {
    PointerEnter, PointerLeave,      PointerMotion,   PointerButton,       PointerAxis,
    PointerFrame, PointerAxisSource, PointerAxisStop, PointerAxisDiscrete, PointerAxisValue120};

// The keymap is not needed, since raw key codes are reported; the fd is closed so it does not
// leak.
void KeyboardKeymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
void KeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { Say("keyboard"); }
void KeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void KeyboardKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  Say("key %u %u", key, state);
}
void KeyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
// Repeat settings are ignored, so held keys are reported only as the seat sends them.
void KeyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {KeyboardKeymap, KeyboardEnter,     KeyboardLeave,
                                                KeyboardKey,    KeyboardModifiers, KeyboardRepeat};

// Capabilities may be announced more than once. The null checks keep each device to one object and
// one listener.
void SeatCapabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto* c = static_cast<Canvas*>(data);
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && c->pointer == nullptr) {
    c->pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(c->pointer, &kPointerListener, c);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && c->keyboard == nullptr) {
    c->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(c->keyboard, &kKeyboardListener, c);
  }
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {SeatCapabilities, SeatName};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto* c = static_cast<Canvas*>(data);
  const std::string_view iface(interface);
  // The compositor is capped at version 4, the version that has wl_surface_damage_buffer, which
  // Show uses.
  if (iface == wl_compositor_interface.name) {
    c->compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
  } else if (iface == wl_shm_interface.name) {
    c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (iface == xdg_wm_base_interface.name) {
    c->wm_base =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(c->wm_base, &kWmBaseListener, c);
  } else if (iface == wl_seat_interface.name && c->seat == nullptr) {
    c->seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    wl_seat_add_listener(c->seat, &kSeatListener, c);
  }
}
// Removed globals are ignored.
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

}  // namespace

int main() {
  Canvas c;
  // nullptr makes libwayland use WAYLAND_DISPLAY.
  c.display = wl_display_connect(nullptr);
  if (c.display == nullptr) {
    std::fprintf(stderr, "wayland-canvas: no Wayland display (WAYLAND_DISPLAY)\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(registry, &kRegistryListener, &c);
  // After this roundtrip every global has been announced and bound, so the checks below are final.
  // A missing seat is allowed; no input is reported then.
  wl_display_roundtrip(c.display);
  if (c.compositor == nullptr || c.shm == nullptr || c.wm_base == nullptr) {
    std::fprintf(stderr, "wayland-canvas: the compositor lacks wl_shm or xdg_wm_base\n");
    return 1;
  }
  c.surface = wl_compositor_create_surface(c.compositor);
  c.xsurface = xdg_wm_base_get_xdg_surface(c.wm_base, c.surface);
  xdg_surface_add_listener(c.xsurface, &kSurfaceListener, &c);
  c.toplevel = xdg_surface_get_toplevel(c.xsurface);
  xdg_toplevel_add_listener(c.toplevel, &kToplevelListener, &c);
  xdg_toplevel_set_title(c.toplevel, "wayland-canvas");
  xdg_toplevel_set_fullscreen(c.toplevel, nullptr);
  // This commit has no buffer; it asks the compositor for the first configure.
  wl_surface_commit(c.surface);
  // Waits for both the ack and a positive size before sizing the buffers.
  while (!c.configured || c.width == 0) {
    if (wl_display_dispatch(c.display) < 0) return 1;
  }
  if (!MakeBuffers(c)) {
    std::fprintf(stderr, "wayland-canvas: no shared memory for the picture\n");
    return 1;
  }
  Say("size %d %d", c.width, c.height);
  // The starting picture, reported as shown 1.
  Pattern(c, 0);

  const int fd = wl_display_get_fd(c.display);
  bool stdin_open = true;
  while (c.running) {
    while (wl_display_prepare_read(c.display) != 0) wl_display_dispatch_pending(c.display);
    wl_display_flush(c.display);
    // After end of input, standard input is polled for nothing, so only the display can wake the
    // loop.
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, short(stdin_open ? POLLIN : 0), 0}};
    // On a poll failure the prepared read is cancelled and the loop tries again. Every
    // prepare_read must be paired with one read or one cancel.
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(c.display);
      continue;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(c.display) < 0) return 1;
    } else {
      wl_display_cancel_read(c.display);
    }
    // An error or hangup on the display socket ends the program.
    if (fds[0].revents & (POLLERR | POLLHUP)) return 1;
    wl_display_dispatch_pending(c.display);
    if (fds[1].revents != 0) {
      char chunk[4096];
      // A read may end in the middle of a line. Only complete lines are carried out; the rest
      // stays in input.
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) {
        stdin_open = false;  // the test went: nothing more to draw, but keep showing
        continue;
      }
      c.input.append(chunk, size_t(n));
      size_t end;
      while ((end = c.input.find('\n')) != std::string::npos) {
        const std::string line = c.input.substr(0, end);
        c.input.erase(0, end + 1);
        Command(c, line);
      }
    }
  }
  wl_display_disconnect(c.display);
  return 0;
}
