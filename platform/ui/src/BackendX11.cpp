// The X11 backend's thread: opening the display, the request queue, event dispatch and what the
// window core asks of the backend.

#include "BackendX11Impl.h"

namespace beamora::ui {

void X11Backend::Impl::ConnectionLost(Display* display, void* self) {
  XUnlockDisplay(display);
  auto* impl = static_cast<Impl*>(self);
  if (impl->lost.exchange(true)) return;
  std::fprintf(stderr, "beamora: the X display connection was lost (%s); ending the window loops\n",
               errno ? std::strerror(errno) : "the server closed it");
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    for (auto& [hwnd, win] : impl->by_hwnd) windows.push_back(hwnd);
  }
  std::vector<DWORD> threads;
  for (HWND hwnd : windows)
    if (const DWORD t = GetWindowThreadId(hwnd);
        t && std::find(threads.begin(), threads.end(), t) == threads.end())
      threads.push_back(t);
  for (DWORD t : threads) PostThreadMessage(t, WM_QUIT, 0, 0);
}

void X11Backend::Impl::Post(std::function<void()> fn) {
  bool poke;
  {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(std::move(fn));
    // An awake backend thread looks for requests before it waits again.
    poke = waiting;
    waiting = false;
  }
  if (!poke) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(wake[1], &byte, 1);
}

void X11Backend::Impl::WatchSmallPuts() {
  small_puts.fetch_add(1);
  bool poke;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (small_puts_watched) return;
    small_puts_watched = true;
    small_puts_seen = small_puts.load();
    small_puts_due =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSmallPutsLatestMs);
    poke = waiting;
    waiting = false;
  }
  if (!poke) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(wake[1], &byte, 1);
}

bool X11Backend::Impl::SmallPutsDue() {
  if (!small_puts_watched) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < small_puts_due) return false;
  const uint64_t count = small_puts.load();
  small_puts_watched = count != small_puts_seen;
  small_puts_seen = count;
  small_puts_due = now + std::chrono::milliseconds(kSmallPutsLatestMs);
  return true;
}

unsigned long X11Backend::Impl::SentLast(Display* d) {
  XLockDisplay(d);
  const unsigned long serial = NextRequest(d) - 1;
  XUnlockDisplay(d);
  return serial;
}

void X11Backend::Impl::SyncMain() {
  XLockDisplay(dpy);
  // Requests other threads send while the round trip is under way come after it.
  const unsigned long before = NextRequest(dpy);
  XUnlockDisplay(dpy);
  XSync(dpy, False);
  XLockDisplay(dpy);
  if (before > synced_serial) synced_serial = before;
  XUnlockDisplay(dpy);
}

bool X11Backend::Impl::Unread() {
  if (XEventsQueued(dpy, QueuedAlready) > 0) return true;
  pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
  return poll(&fd, 1, 0) != 0;
}

unsigned long X11Backend::Impl::Synced() {
  XLockDisplay(dpy);
  const unsigned long serial = synced_serial;
  XUnlockDisplay(dpy);
  return serial;
}

bool X11Backend::Impl::Idle() {
  std::lock_guard<std::mutex> lock(mutex);
  return !busy && requests.empty() && !stop;
}

std::shared_ptr<XWin> X11Backend::Impl::Find(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = by_hwnd.find(hwnd);
  return it == by_hwnd.end() ? nullptr : it->second;
}

void X11Backend::Impl::Run() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    bool ending;
    {
      std::lock_guard<std::mutex> lock(mutex);
      batch.swap(requests);
      ending = stop;
      // Until it sleeps again: events taken out of the queue below are in hand.
      busy = true;
    }
    // After a lost connection requests still run (callers may wait for them); Xlib turns
    // every call on a connection marked broken into nothing. Each request lets go of what it
    // holds (a closed window's pixels) as soon as it has run, not when the thread next wakes:
    // a caller whose request follows it finds that memory returned, and an idle program does
    // not keep it.
    for (auto& fn : batch) {
      fn();
      fn = nullptr;
    }
    if (ending) return;
    if (lost) {
      WaitForWake();
      continue;
    }
    // The events read already (by the last wait, or a round trip of a request); the wait
    // below reads the connection, so a socket read with nothing in it is not repeated here.
    TakeXEvents(
        dpy,
        [this](XEvent& ev) {
          if (!lost) Handle(ev);
        },
        XQueue::kAlready);
    if (lost) continue;
    bool idle, small_puts_due_now;
    int timeout_ms = -1;
    {
      std::lock_guard<std::mutex> lock(mutex);
      small_puts_due_now = SmallPutsDue();
      idle = requests.empty() && !stop;
      waiting = idle;
      busy = !idle;
      if (small_puts_watched) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            small_puts_due - std::chrono::steady_clock::now());
        timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
    }
    if (small_puts_due_now) XFlush(push_dpy);
    if (!idle) {
      XFlush(dpy);
      continue;
    }
    // A request posted from here on writes the wake-up pipe, which the wait watches. The wait
    // flushes what the requests sent and reads what came.
    const XWait woke = WaitForXEvents(dpy, timeout_ms, wake[0]);
    {
      std::lock_guard<std::mutex> lock(mutex);
      waiting = false;
    }
    if (woke == XWait::kWoken) {
      char buf[64];
      [[maybe_unused]] ssize_t n = read(wake[0], buf, sizeof buf);
    }
  }
}

void X11Backend::Impl::WaitForWake() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!requests.empty() || stop) return;
    waiting = true;
  }
  pollfd fd{wake[0], POLLIN, 0};
  const int ready = poll(&fd, 1, -1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    waiting = false;
  }
  if (ready > 0) {
    char buf[64];
    [[maybe_unused]] ssize_t n = read(wake[0], buf, sizeof buf);
  }
}

void X11Backend::Impl::Handle(XEvent& ev) {
  // The input method sees every event first; one it takes (a dead key waiting for its letter)
  // is not ours to handle.
  if (XFilterEvent(&ev, None)) return;
  if (ev.type == SelectionRequest) {
    AnswerSelectionRequest(ev.xselectionrequest);
    return;
  }
  if (ev.type == SelectionNotify && ev.xselection.requestor == selection_window) {
    SelectionArrived(ev.xselection);
    return;
  }
  auto it = by_xid.find(ev.xany.window);
  std::shared_ptr<XWin> win = it == by_xid.end() ? nullptr : it->second;
  switch (ev.type) {
    case Expose:
      if (win && ev.xexpose.count == 0) {
        Push(win, true);
        InvalidateRect(win->hwnd, nullptr, false);
      }
      break;
    case MapNotify:
      if (!win) break;
      win->mapped = true;
      Push(win, true);
      // A window shown without activation never had the focus, so its unmapping hands none on.
      if (!win->override_redirect && win->focus_on_map) {
        XSetInputFocus(dpy, win->xid, RevertToParent, CurrentTime);
        std::erase(mapped_order, win->xid);
        mapped_order.push_back(win->xid);
      }
      UpdateGrab();
      if (win == capture) UpdateCaptureGrab();
      break;
    case UnmapNotify:
      if (!win) break;
      win->mapped = false;
      {
        std::lock_guard<std::mutex> lock(win->mutex);
        win->direct = false;
      }
      Unmapped(win->xid);
      UpdateGrab();
      break;
    case ConfigureNotify:
      if (win && ev.xconfigure.window == win->xid) Configured(win, ev.xconfigure);
      break;
    case VisibilityNotify:
      if (win && ev.xvisibility.state != VisibilityUnobscured) KeepOnTop(win);
      break;
    case PropertyNotify:
      if (win && ev.xproperty.atom == wm_state) StateChanged(win);
      break;
    case ButtonPress:
    case ButtonRelease: {
      const int x = ev.xbutton.x_root, y = ev.xbutton.y_root;
      const bool press = ev.type == ButtonPress;
      if (grabbed) {
        bool on_menu = false;
        auto menus = MappedMenus();
        for (auto& m : menus) on_menu |= Inside(m->rect, x, y);
        if (!on_menu) {
          if (press) {
            for (auto& m : menus) PostMessage(m->hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
            swallow_release = true;
            break;
          }
          // A press that reached a window before the menu took the pointer gets its release
          // there: that window holds the mouse capture until it sees it, and would go on
          // taking every click meant for the menu.
          if (!press_before_grab) {
            swallow_release = false;
            break;
          }
        }
      }
      if (!press && swallow_release) {
        swallow_release = false;
        break;
      }
      UINT message = 0;
      switch (ev.xbutton.button) {
        case Button1:
          message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
          break;
        case Button2:
          message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
          break;
        case Button3:
          message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
          break;
        case Button4:
        case Button5:
          // A wheel notch is a press and a release of these buttons: the press turns it.
          if (press) {
            InjectMouseMove(POINT{x, y});
            InjectMouseWheel(ev.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA,
                             POINT{x, y});
          }
          break;
        default:
          break;
      }
      if (!message) break;
      press_before_grab = press && !grabbed;
      InjectMouseMove(POINT{x, y});
      InjectMouseButton(message, POINT{x, y});
      break;
    }
    case MotionNotify:
      InjectMouseMove(POINT{ev.xmotion.x_root, ev.xmotion.y_root});
      break;
    case LeaveNotify:
      // The last move seen inside a window can lie on a button at its edge, and the server
      // tells nothing of moves over other programs' windows: without this, that button would
      // keep its hover look. Crossings made by grabs are no moves of the mouse.
      if (win && ev.xcrossing.mode == NotifyNormal && ev.xcrossing.detail != NotifyInferior)
        InjectMouseOutside(POINT{ev.xcrossing.x_root, ev.xcrossing.y_root});
      break;
    case EnterNotify:
      // A window closing or moving away under a still mouse shows the one beneath it, which
      // learns where the mouse is as it would from a move.
      if (win && ev.xcrossing.mode != NotifyGrab)
        InjectMouseMove(POINT{ev.xcrossing.x_root, ev.xcrossing.y_root});
      break;
    case KeyPress:
      Key(win, ev.xkey);
      break;
    case KeyRelease: {
      // The same lookup as the press (Num Lock, Shift), so both name one virtual key.
      KeySym sym = NoSymbol;
      char unused[16];
      XLookupString(&ev.xkey, unused, sizeof unused, &sym, nullptr);
      if (IsAltGr(sym) || IsAltGr(XLookupKeysym(&ev.xkey, 0))) {
        InjectKey(VK_MENU, false, ev.xkey.keycode - 8);
        InjectKey(VK_CONTROL, false, 0x1D);
      } else if (const UINT vk = VirtualKeyOf(dpy, ev.xkey, sym)) {
        InjectKey(vk, false, ev.xkey.keycode - 8);
      }
      break;
    }
    case FocusIn:
      if (win && win->ic) XSetICFocus(win->ic);
      break;
    case FocusOut:
      if (win && win->ic) XUnsetICFocus(win->ic);
      break;
    case MappingNotify:
      // A tool (xdotool type, setxkbmap) changed the keyboard: look keys up in the new map.
      // It is fetched now, not at the next key: a tool that binds a spare key to a character
      // for one press takes the binding back right after the press.
      XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.xmapping.request == MappingKeyboard)
        XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(ev.xmapping.first_keycode), 0, 0);
      break;
    case ClientMessage:
      if (win && ev.xclient.message_type == wm_protocols &&
          static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete)
        PostMessage(win->hwnd, WM_CLOSE, 0, 0);
      break;
    default:
      if (randr_event && ev.type == randr_event + RRScreenChangeNotify) ScreenChanged(ev);
      break;
  }
}

namespace {

// Xlib's input method works in the encoding of LC_CTYPE: in the plain "C" locale compose
// sequences and non-ASCII characters are lost, so a program that chose no locale gets UTF-8 for
// character types (nothing else of its locale changes).
void EnsureUtf8CharacterLocale() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

XIM OpenInputMethod(Display* dpy) {
  EnsureUtf8CharacterLocale();
  if (!XSupportsLocale()) return nullptr;
  XSetLocaleModifiers("");
  if (XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr)) return im;
  // The configured input method server is not running: Xlib's own compose handling.
  XSetLocaleModifiers("@im=none");
  return XOpenIM(dpy, nullptr, nullptr, nullptr);
}

}  // namespace

std::unique_ptr<X11Backend> X11Backend::Open(const char* display_name, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  const char* name = display_name ? display_name : getenv("DISPLAY");
  if (!name || !*name) return fail("DISPLAY is not set");
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return fail(std::string("cannot connect to ") + name);
  // Failed requests on the backend's connections are kept apart from other X users' (a window
  // may be destroyed on the server side while a request for it is still on its way).
  WatchXErrors(dpy);
  auto impl = std::make_unique<Impl>();
  impl->dpy = dpy;
  impl->screen = DefaultScreen(dpy);
  impl->root = RootWindow(dpy, impl->screen);
  impl->visual = DefaultVisual(dpy, impl->screen);
  impl->depth = DefaultDepth(dpy, impl->screen);
  {
    XVisualInfo want{};
    want.visualid = XVisualIDFromVisual(impl->visual);
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(dpy, VisualIDMask, &want, &count);
    if (!info || count < 1 || info->c_class != TrueColor) {
      // Palette visuals would need a colour map of their own; no display we target has one.
      if (info) XFree(info);
      CloseWatchedXDisplay(dpy);
      return fail(std::string(name) + " has no true-colour visual");
    }
    impl->format.red = Channel(info->red_mask);
    impl->format.green = Channel(info->green_mask);
    impl->format.blue = Channel(info->blue_mask);
    impl->format.same_as_surface = info->red_mask == 0xFF0000 && info->green_mask == 0xFF00 &&
                                   info->blue_mask == 0xFF && ImageByteOrder(dpy) == LSBFirst;
    XFree(info);
    if (impl->format.same_as_surface) {
      XImage* probe = XCreateImage(dpy, impl->visual, static_cast<unsigned>(impl->depth), ZPixmap,
                                   0, nullptr, 1, 1, 32, 0);
      impl->direct_format = probe && probe->bits_per_pixel == 32 && probe->byte_order == LSBFirst;
      if (probe) XDestroyImage(probe);
    }
  }
  impl->gc = XCreateGC(dpy, impl->root, 0, nullptr);
  impl->im = OpenInputMethod(dpy);
  // MIT-SHM works only when the server shares our memory (a local server).
  impl->shm = XShmQueryExtension(dpy) && getenv("BEAMORA_X11_NO_SHM") == nullptr;
  auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
  impl->wm_protocols = atom("WM_PROTOCOLS");
  impl->wm_delete = atom("WM_DELETE_WINDOW");
  impl->net_wm_name = atom("_NET_WM_NAME");
  impl->utf8 = atom("UTF8_STRING");
  impl->motif_hints = atom("_MOTIF_WM_HINTS");
  impl->net_type = atom("_NET_WM_WINDOW_TYPE");
  impl->net_state = atom("_NET_WM_STATE");
  impl->net_state_above = atom("_NET_WM_STATE_ABOVE");
  impl->net_opacity = atom("_NET_WM_WINDOW_OPACITY");
  impl->type_normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
  impl->type_dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
  impl->type_menu = atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
  impl->type_tooltip = atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
  impl->type_utility = atom("_NET_WM_WINDOW_TYPE_UTILITY");
  impl->clipboard = atom("CLIPBOARD");
  impl->targets = atom("TARGETS");
  impl->selection_property = atom("BEAMORA_SELECTION");
  impl->wm_state = atom("WM_STATE");
  impl->net_active_window = atom("_NET_ACTIVE_WINDOW");
  impl->net_wm_icon = atom("_NET_WM_ICON");
  impl->net_user_time = atom("_NET_WM_USER_TIME");
  impl->selection_window = XCreateSimpleWindow(dpy, impl->root, -10, -10, 1, 1, 0, 0, 0);
  int randr_error = 0;
  if (XRRQueryExtension(dpy, &impl->randr_event, &randr_error))
    XRRSelectInput(dpy, impl->root, RRScreenChangeNotifyMask);
  else
    impl->randr_event = 0;
  impl->screen_width = DisplayWidth(dpy, impl->screen);
  impl->screen_height = DisplayHeight(dpy, impl->screen);
  if (pipe(impl->wake) != 0) {
    const int error = errno;
    CloseWatchedXDisplay(dpy);
    return fail(std::string("cannot make a pipe: ") + strerror(error));
  }
  SetScreenSize(DisplayWidth(dpy, impl->screen), DisplayHeight(dpy, impl->screen));
  Impl* raw = impl.get();
  XSetIOErrorExitHandler(dpy, &Impl::ConnectionLost, raw);
  if (impl->direct_format) {
    impl->push_dpy = XOpenDisplay(DisplayString(dpy));
    if (impl->push_dpy) {
      WatchXErrors(impl->push_dpy);
      XSetIOErrorExitHandler(impl->push_dpy, &Impl::ConnectionLost, raw);
      impl->push_gc =
          XCreateGC(impl->push_dpy, RootWindow(impl->push_dpy, impl->screen), 0, nullptr);
      if (impl->shm) impl->AttachPushRing();
    }
  }
  impl->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<X11Backend>(new X11Backend(std::move(impl)));
}

X11Backend::X11Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Backend::~X11Backend() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->Post([] {});
  impl_->thread.join();
  if (impl_->lost) {
    ForgetXErrors(impl_->dpy);
    // Xlib cannot close a connection whose server has gone without taking the I/O error path
    // again: the socket is closed and Xlib's memory for it kept to the end of the process.
    close(ConnectionNumber(impl_->dpy));
    for (auto& spare : impl_->spare_segments) shmdt(spare.shm.shmaddr);
  } else {
    for (auto& [xid, w] : impl_->by_xid) {
      impl_->FreeImage(*w, false);
      if (w->ic) XDestroyIC(w->ic);
    }
    for (auto& spare : impl_->spare_segments) impl_->DetachSegment(spare.shm);
    if (impl_->im) XCloseIM(impl_->im);
    XFreeGC(impl_->dpy, impl_->gc);
    // Errors of requests still in flight (a focus change to a window just hidden) arrive while
    // the connection closes; they stay ours until it is closed, or Xlib's default handler would
    // end the process.
    CloseWatchedXDisplay(impl_->dpy);
  }
  if (Display* push = impl_->push_dpy) {
    if (impl_->lost) {
      ForgetXErrors(push);
      close(ConnectionNumber(push));
    } else {
      if (impl_->push_ring_attached) XShmDetach(push, &impl_->push_ring);
      XFreeGC(push, impl_->push_gc);
      CloseWatchedXDisplay(push);
    }
    if (impl_->push_ring_attached) shmdt(impl_->push_ring.shmaddr);
  }
  close(impl_->wake[0]);
  close(impl_->wake[1]);
}

bool X11Backend::ConnectionLost() const { return impl_->lost; }

void X11Backend::WindowCreated(HWND hwnd) {
  if (GetAncestor(hwnd, GA_PARENT)) return;
  RECT rect;
  if (!GetWindowRect(hwnd, &rect)) return;
  auto win = std::make_shared<XWin>();
  win->hwnd = hwnd;
  const auto ex_style = static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_EXSTYLE));
  const std::wstring cls = GetClassName(hwnd);
  const auto style = static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE));
  win->menu = IsGrabbingPopup(cls, style);
  win->override_redirect = (ex_style & WS_EX_TOOLWINDOW) || win->menu;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->by_hwnd[hwnd] = win;
  }
  const std::string title = base::WideToUtf8(GetWindowText(hwnd));
  const std::string cls8 = base::WideToUtf8(cls);
  const HWND owner = GetOwner(hwnd);
  auto shape = GetWindowRegion(hwnd);
  const BYTE alpha = GetWindowAlpha(hwnd);
  const bool topmost = (ex_style & WS_EX_TOPMOST) != 0;
  Impl* impl = impl_.get();
  impl_->Post([=] {
    impl->Create(win, rect, ex_style, title, cls8, owner);
    impl->ApplyStack(win, shape, alpha, topmost);
  });
}

void X11Backend::WindowDestroyed(HWND hwnd) {
  std::shared_ptr<XWin> win;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->by_hwnd.find(hwnd);
    if (it == impl_->by_hwnd.end()) return;
    win = it->second;
    impl_->by_hwnd.erase(it);
  }
  Impl* impl = impl_.get();
  impl_->Post([=] { impl->Destroy(win); });
}

void X11Backend::WindowShown(HWND hwnd, bool visible, bool activate) {
  auto win = impl_->Find(hwnd);
  if (!win) return;
  Impl* impl = impl_.get();
  const std::vector<HWND> order = GetTopLevelWindows();
  impl_->Post([=] {
    if (!win->xid) return;
    if (visible) {
      win->focus_on_map = activate;
      // A user time of 0 asks a window manager not to focus the window as it maps it.
      impl->SetCardinal(win->xid, impl->net_user_time,
                        activate ? std::nullopt : std::optional<unsigned long>(0));
      XMapWindow(impl->dpy, win->xid);
      impl->Restack(order);
    } else {
      XUnmapWindow(impl->dpy, win->xid);
    }
  });
}

void X11Backend::WindowMoved(HWND hwnd, const RECT& screen_rect) {
  auto win = impl_->Find(hwnd);
  if (!win) return;
  Impl* impl = impl_.get();
  impl_->Post([=] {
    if (!win->xid) return;
    win->rect = screen_rect;
    win->configure_serial = NextRequest(impl->dpy);
    XMoveResizeWindow(impl->dpy, win->xid, screen_rect.left, screen_rect.top,
                      static_cast<unsigned>(std::max(1, screen_rect.right - screen_rect.left)),
                      static_cast<unsigned>(std::max(1, screen_rect.bottom - screen_rect.top)));
  });
}

void X11Backend::WindowInvalidated(HWND, const RECT&) {}

void X11Backend::WindowIconicChanged(HWND top_level, bool iconic) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  Impl* impl = impl_.get();
  impl_->Post([=] { impl->SetIconic(win, iconic); });
}

void X11Backend::WindowIconChanged(HWND top_level) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  std::vector<unsigned long> data;
  for (int which : {ICON_BIG, ICON_SMALL}) {
    auto icon = GetBitmapSurface(GetWindowIcon(top_level, which));
    if (!icon) continue;
    icon->Flush();
    data.push_back(static_cast<unsigned long>(icon->width()));
    data.push_back(static_cast<unsigned long>(icon->height()));
    for (int y = 0; y < icon->height(); ++y)
      for (int x = 0; x < icon->width(); ++x) data.push_back(icon->PixelArgb(x, y));
  }
  Impl* impl = impl_.get();
  impl_->Post([=] { impl->SetIcons(win, data); });
}

void X11Backend::WindowPainted(HWND top_level, const RECT& area) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  auto surface = GetWindowSurface(top_level);
  if (!surface) return;
  surface->Flush();
  bool post = false, direct = false;
  {
    std::lock_guard<std::mutex> lock(win->mutex);
    const int w = surface->width(), h = surface->height();
    RECT copy = IntersectRects(area, RECT{0, 0, w, h});
    if (w != win->width || h != win->height) {
      win->width = w;
      win->height = h;
      win->pixels.assign(static_cast<size_t>(w) * h, 0);
      win->dirty = Region();
      copy = RECT{0, 0, w, h};
    }
    if (RectIsEmpty(copy)) return;
    const int cw = copy.right - copy.left, ch = copy.bottom - copy.top;
    for (int y = copy.top; y < copy.bottom; ++y)
      std::memcpy(&win->pixels[static_cast<size_t>(y) * w + copy.left], surface->Row(y) + copy.left,
                  static_cast<size_t>(cw) * 4);
    // A small change of a shown window is put from here: handing it to the backend thread would
    // cost a wake-up more than the put. Behind a push pending (or one the server may not have
    // processed yet) it waits for that push, which takes it along.
    direct = win->direct && !win->push_pending && !impl_->lost &&
             static_cast<int64_t>(cw) * ch <= Impl::kDirectPushPixels && impl_->MayPutDirect(*win);
    if (direct) direct = impl_->PutDirect(*win, copy);
    if (!direct) {
      win->dirty.Union(copy);
      post = !win->push_pending;
      win->push_pending = true;
    }
  }
  Impl* impl = impl_.get();
  if (direct) {
    FlushWhenIdle();
    impl->WatchSmallPuts();
    return;
  }
  if (post) impl_->Post([=] { impl->Push(win, false); });
}

void X11Backend::WindowTextChanged(HWND top_level) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  const std::string title = base::WideToUtf8(GetWindowText(top_level));
  Impl* impl = impl_.get();
  impl_->Post([=] {
    if (win->xid) impl->SetTitle(win->xid, title);
  });
}

void X11Backend::WindowStyleChanged(HWND top_level) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  const auto ex_style = static_cast<uint32_t>(GetWindowLongPtr(top_level, GWL_EXSTYLE));
  const std::string cls8 = base::WideToUtf8(GetClassName(top_level));
  const bool owned = GetOwner(top_level) != nullptr;
  auto shape = GetWindowRegion(top_level);
  const BYTE alpha = GetWindowAlpha(top_level);
  const bool topmost = (ex_style & WS_EX_TOPMOST) != 0;
  Impl* impl = impl_.get();
  impl_->Post([=] {
    if (!win->xid) return;
    impl->ApplyKind(win, ex_style, cls8, owned);
    impl->ApplyStack(win, shape, alpha, topmost);
  });
}

void X11Backend::CaptureChanged(HWND hwnd) {
  std::shared_ptr<XWin> win;
  if (hwnd) {
    win = impl_->Find(GetAncestor(hwnd, GA_ROOT));
    if (!win) return;
  }
  Impl* impl = impl_.get();
  impl_->Post([=] {
    impl->capture = win;
    impl->UpdateCaptureGrab();
  });
}

void X11Backend::FlushThreadOutput() {
  // No events come on the push connection: nothing read here waits for the backend thread.
  if (impl_->push_dpy && !impl_->lost) XFlush(impl_->push_dpy);
}

X11Backend::PushCounts X11Backend::Pushes() const {
  return PushCounts{impl_->pushes.load(), impl_->pushed_pixels.load()};
}

void X11Backend::WindowStackChanged(HWND top_level) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  auto shape = GetWindowRegion(top_level);
  const BYTE alpha = GetWindowAlpha(top_level);
  const bool topmost = (GetWindowLongPtr(top_level, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  const std::vector<HWND> order = GetTopLevelWindows();
  Impl* impl = impl_.get();
  impl_->Post([=] {
    impl->ApplyStack(win, shape, alpha, topmost);
    impl->Restack(order);
  });
}

void X11Backend::Bell(int percent) {
  Impl* impl = impl_.get();
  impl_->Post([=] { XBell(impl->dpy, percent); });
}

std::string X11Backend::DesktopWindowName(HWND top_level) const {
  const unsigned long xid = XWindowOf(top_level);
  if (xid == 0) return {};
  char name[32];
  std::snprintf(name, sizeof name, "x11:%lx", xid);
  return name;
}

unsigned long X11Backend::XWindowOf(HWND top_level) const {
  auto win = impl_->Find(top_level);
  if (!win || impl_->lost) return 0;
  std::promise<unsigned long> id;
  auto future = id.get_future();
  Impl* impl = impl_.get();
  impl->Post([&] { id.set_value(win->xid); });
  return future.get();
}

void X11Backend::Flush() {
  std::promise<void> done;
  auto future = done.get_future();
  Impl* impl = impl_.get();
  if (impl->lost) return;
  // The painting threads' small puts: a round trip of their own connection, when any went out
  // since the last one.
  if (impl->push_dpy && impl->Processed(impl->push_dpy) < impl->SentLast(impl->push_dpy))
    XSync(impl->push_dpy, False);
  // With nothing in the backend thread's hands, the round trip is made here: two thread
  // hand-offs fewer; none at all when no request went out since the last one and nothing the
  // server sent waits to be read. Events it brings in still go to the backend thread below (the
  // round trip has read all that came before its answer into Xlib's queue).
  if (impl->Idle()) {
    if (impl->SentLast(impl->dpy) == impl->Synced() && !impl->Unread()) return;
    impl->SyncMain();
    if (impl->lost || (XEventsQueued(impl->dpy, QueuedAlready) == 0 && impl->Idle())) return;
  }
  impl->Post([&] {
    // The round trip reads every event sent before its answer.
    impl->SyncMain();
    TakeXEvents(
        impl->dpy,
        [impl](XEvent& ev) {
          if (!impl->lost) impl->Handle(ev);
        },
        XQueue::kAlready);
    done.set_value();
  });
  future.get();
}

bool X11Backend::UsesShm() const { return impl_->shm; }

std::unique_ptr<WindowBackend> OpenDisplayBackend(int headless_width, int headless_height) {
  if (getenv("DISPLAY") && *getenv("DISPLAY")) {
    if (auto x11 = X11Backend::Open()) return x11;
  }
  return std::make_unique<HeadlessScreen>(headless_width, headless_height);
}

}  // namespace beamora::ui
