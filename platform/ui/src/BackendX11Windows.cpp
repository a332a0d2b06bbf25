// The X11 backend's windows: creation, kinds, titles, icons, states, stacking, shapes,
// configuration and the pointer grabs of menus and the mouse capture.

#include "BackendX11Impl.h"

namespace beamora::ui {

// Keeps the X windows behind the toolkit's HWNDs. Create makes the X window, registers it in
// by_xid, adds an input context and window manager hints, and ApplyKind sets frameless Motif
// hints, the window type and override-redirect. ApplyStack and KeepOnTop set shape, opacity and
// the above state, and Restack orders windows. Destroy frees the image, input context and window,
// drops it from by_xid and mapped_order and recomputes the grabs: UpdateGrab holds pointer and
// keyboard while any menu is mapped, and UpdateCaptureGrab holds the pointer for the capture
// window otherwise. StateChanged and Configured pass the window manager's changes back through
// SyncWindowIconic and SyncWindowRect.
void X11Backend::Impl::Unmapped(Window xid) {
  // The last entry of mapped_order is taken as the focused window; focus moves to the new last one
  // only when that one goes.
  const bool had_focus = !mapped_order.empty() && mapped_order.back() == xid;
  std::erase(mapped_order, xid);
  if (had_focus && !mapped_order.empty())
    XSetInputFocus(dpy, mapped_order.back(), RevertToParent, CurrentTime);
}

void X11Backend::Impl::SetCardinal(Window xid, Atom property, std::optional<unsigned long> value) {
  // No value removes the property.
  if (!value) {
    XDeleteProperty(dpy, xid, property);
    return;
  }
  // Format 32 goes as the client's long, whatever its width.
  const long item = static_cast<long>(*value);
  XChangeProperty(dpy, xid, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&item), 1);
}

void X11Backend::Impl::StateChanged(const std::shared_ptr<XWin>& win) {
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = nullptr;
  // Only the first long of WM_STATE, the state, is used.
  if (XGetWindowProperty(dpy, win->xid, wm_state, 0, 2, False, wm_state, &type, &format, &count,
                         &left, &data) != Success ||
      !data)
    return;
  const long state = count >= 1 && format == 32 ? reinterpret_cast<long*>(data)[0] : 0;
  XFree(data);
  // Withdrawn and other states leave the iconic flag as it was.
  if (state != NormalState && state != IconicState) return;
  const bool iconic = state == IconicState;
  // Only a change is passed on to the window.
  if (iconic == win->iconic) return;
  win->iconic = iconic;
  SyncWindowIconic(win->hwnd, iconic);
}

void X11Backend::Impl::SetIconic(const std::shared_ptr<XWin>& win, bool iconic) {
  // The flag is kept even before the X window exists.
  win->iconic = iconic;
  if (!win->xid) return;
  if (iconic) {
    XIconifyWindow(dpy, win->xid, screen);
    return;
  }
  // Restoring maps the window raised and asks the window manager, through _NET_ACTIVE_WINDOW, to
  // activate it.
  XMapRaised(dpy, win->xid);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win->xid;
  ev.xclient.message_type = net_active_window;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // asked for by the user's side, as a pager would
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

void X11Backend::Impl::SetIcons(const std::shared_ptr<XWin>& win,
                                const std::vector<unsigned long>& data) {
  // data is laid out as _NET_WM_ICON's width, height and pixels, in client longs as format 32
  // expects; an empty one removes the icon.
  if (!win->xid) return;
  if (data.empty()) {
    XDeleteProperty(dpy, win->xid, net_wm_icon);
    return;
  }
  XChangeProperty(dpy, win->xid, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
}

void X11Backend::Impl::SetUtf8Property(Window w, Atom property, const std::string& text) {
  // Typed UTF8_STRING via the utf8 atom, for the EWMH text properties.
  XChangeProperty(dpy, w, property, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
}

void X11Backend::Impl::Create(const std::shared_ptr<XWin>& win, RECT rect, uint32_t ex_style,
                              const std::string& title, const std::string& class_name, HWND owner) {
  XSetWindowAttributes attrs{};
  attrs.override_redirect = win->override_redirect ? True : False;
  attrs.background_pixel = BlackPixel(dpy, screen);
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask |
                     StructureNotifyMask | FocusChangeMask | PropertyChangeMask |
                     VisibilityChangeMask;
  // X rejects zero sizes, so an empty rectangle makes a 1 x 1 window.
  const unsigned w = static_cast<unsigned>(std::max(1, rect.right - rect.left));
  const unsigned h = static_cast<unsigned>(std::max(1, rect.bottom - rect.top));
  win->xid = XCreateWindow(dpy, root, rect.left, rect.top, w, h, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &attrs);
  win->rect = rect;
  // Registered before anything else, so events for the new window find it.
  by_xid[win->xid] = win;
  if (im) {
    win->ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                        win->xid, XNFocusWindow, win->xid, nullptr);
    long im_events = 0;
    // XGetICValues returns null on success; the input method's own events are then added to the
    // mask so it sees what it must filter.
    if (win->ic && !XGetICValues(win->ic, XNFilterEvents, &im_events, nullptr))
      XSelectInput(dpy, win->xid, attrs.event_mask | im_events);
  }
  SetTitle(win->xid, title);
  std::string res_name = "beamora";
  XClassHint hint;
  hint.res_name = res_name.data();
  // Without a class name the class hint falls back to Beamora.
  std::string res_class = class_name.empty() ? std::string("Beamora") : class_name;
  hint.res_class = res_class.data();
  XSetClassHint(dpy, win->xid, &hint);
  XSizeHints size{};
  // User-specified position and size ask the window manager to keep them.
  size.flags = USPosition | USSize;
  size.x = rect.left;
  size.y = rect.top;
  size.width = static_cast<int>(w);
  size.height = static_cast<int>(h);
  XSetWMNormalHints(dpy, win->xid, &size);
  // WM_DELETE_WINDOW makes a close arrive as a client message rather than ending the connection.
  XSetWMProtocols(dpy, win->xid, &wm_delete, 1);
  if (owner) {
    // Owned windows are transient for the owner's X window, when the owner has one.
    if (auto o = Find(owner); o && o->xid) XSetTransientForHint(dpy, win->xid, o->xid);
  }
  ApplyKind(win, ex_style, class_name, owner != nullptr);
}

void X11Backend::Impl::SetTitle(Window xid, const std::string& title) {
  XStoreName(dpy, xid, title.c_str());
  SetUtf8Property(xid, net_wm_name, title);
}

void X11Backend::Impl::ApplyKind(const std::shared_ptr<XWin>& win, uint32_t ex_style,
                                 const std::string& class_name, bool owned) {
  // Frameless: the toolkit draws its own title and borders.
  long motif[5] = {2, 0, 0, 0, 0};
  XChangeProperty(dpy, win->xid, motif_hints, motif_hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(motif), 5);
  // Precedence: menu, tooltip, tool window, then dialog when owned, otherwise normal.
  Atom type = owned ? type_dialog : type_normal;
  if (win->menu)
    type = type_menu;
  else if (class_name == base::WideToUtf8(kTooltipClass))
    type = type_tooltip;
  else if (ex_style & WS_EX_TOOLWINDOW)
    type = type_utility;
  XChangeProperty(dpy, win->xid, net_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  // Override-redirect is read by the window manager at map time, so a mapped window is unmapped
  // and mapped again for the change to take effect.
  const bool override_redirect = (ex_style & WS_EX_TOOLWINDOW) || win->menu;
  if (override_redirect == win->override_redirect) return;
  win->override_redirect = override_redirect;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = override_redirect ? True : False;
  XChangeWindowAttributes(dpy, win->xid, CWOverrideRedirect, &attrs);
  if (win->mapped) {
    XUnmapWindow(dpy, win->xid);
    XMapWindow(dpy, win->xid);
  }
}

void X11Backend::Impl::ApplyStack(const std::shared_ptr<XWin>& win,
                                  std::shared_ptr<const Region> shape, BYTE alpha, bool topmost) {
  if (!win->xid) return;
  win->topmost = topmost;
  if (shape) {
    std::vector<XRectangle> rects;
    // The region's rectangles replace the bounding shape; coordinates are narrowed to X's 16-bit
    // fields.
    for (const RECT& r : shape->rects())
      rects.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                                 static_cast<unsigned short>(r.right - r.left),
                                 static_cast<unsigned short>(r.bottom - r.top)});
    XShapeCombineRectangles(dpy, win->xid, ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, Unsorted);
  } else {
    // No mask removes the shape, leaving the full rectangle.
    XShapeCombineMask(dpy, win->xid, ShapeBounding, 0, 0, None, ShapeSet);
  }
  SetCardinal(
      win->xid, net_opacity,
      alpha < 255 ? std::optional(static_cast<unsigned long>(alpha) * 0x01010101UL) : std::nullopt);
  if (win->mapped && !win->override_redirect) {
    // A mapped managed window asks the window manager for the state change.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win->xid;
    ev.xclient.message_type = net_state;
    ev.xclient.format = 32;
    // Add or remove the above state; l[3] = 1 marks the request as coming from an application.
    ev.xclient.data.l[0] = topmost ? 1 : 0;
    ev.xclient.data.l[1] = static_cast<long>(net_state_above);
    ev.xclient.data.l[3] = 1;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  } else if (topmost) {
    // An unmapped or unmanaged window gets the state property directly; a window manager reads it
    // at map time.
    XChangeProperty(dpy, win->xid, net_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&net_state_above), 1);
  } else {
    XDeleteProperty(dpy, win->xid, net_state);
  }
}

void X11Backend::Impl::KeepOnTop(const std::shared_ptr<XWin>& win) {
  // Raises a topmost window again when a foreign window above it covers part of it.
  if (!win->topmost || !win->mapped || !win->xid) return;
  // The window's own top-level ancestor (its frame when a window manager framed it).
  Window top = win->xid;
  for (;;) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, top, &root_return, &parent, &children, &count)) return;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    top = parent;
  }
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // The root's children come bottom to top, so those after our top-level window are above it.
  if (!XQueryTree(dpy, root, &root_return, &parent, &children, &count)) return;
  bool above_us = false, covered = false;
  for (unsigned i = 0; i < count && !covered; ++i) {
    if (children[i] == top) {
      above_us = true;
      continue;
    }
    // Windows below ours, our own windows and the selection window do not count.
    if (!above_us || by_xid.count(children[i]) || children[i] == selection_window) continue;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    const RECT other{a.x, a.y, a.x + a.width, a.y + a.height};
    // A frame holding one of our windows does not count as covering.
    covered = !RectIsEmpty(IntersectRects(other, win->rect)) && !OursInside(children[i]);
  }
  if (children) XFree(children);
  if (!covered) return;
  if (!win->override_redirect) {
    // A window manager is asked to keep it above (it may keep its own layers).
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win->xid;
    ev.xclient.message_type = net_state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;
    ev.xclient.data.l[1] = static_cast<long>(net_state_above);
    ev.xclient.data.l[3] = 1;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  }
  XRaiseWindow(dpy, win->xid);
}

// Searches the whole subtree of frame for a window in by_xid.
bool X11Backend::Impl::OursInside(Window frame) {
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, frame, &root_return, &parent, &children, &count)) return false;
  bool ours = false;
  for (unsigned i = 0; i < count && !ours; ++i)
    ours = by_xid.count(children[i]) || OursInside(children[i]);
  if (children) XFree(children);
  return ours;
}

// XRestackWindows puts each window below the one before it; raising the first puts the whole list
// on top, in order. HWNDs without an X window are skipped.
void X11Backend::Impl::Restack(const std::vector<HWND>& order) {
  std::vector<Window> xids;
  for (HWND h : order)
    if (auto w = Find(h); w && w->xid) xids.push_back(w->xid);
  if (!xids.empty()) {
    XRaiseWindow(dpy, xids.front());
    XRestackWindows(dpy, xids.data(), static_cast<int>(xids.size()));
  }
}

void X11Backend::Impl::Destroy(const std::shared_ptr<XWin>& win) {
  if (!win->xid) return;
  // A destroyed capture window ends the capture.
  if (capture == win) capture = nullptr;
  {
    // Under the window's lock, which Push holds while it uses the image.
    std::lock_guard<std::mutex> lock(win->mutex);
    win->direct = false;
    FreeImage(*win);
  }
  if (win->ic) XDestroyIC(win->ic);
  win->ic = nullptr;
  XDestroyWindow(dpy, win->xid);
  by_xid.erase(win->xid);
  Unmapped(win->xid);
  win->xid = 0;
  win->mapped = false;
  // A destroyed menu may end the menu grab.
  UpdateGrab();
}

std::vector<std::shared_ptr<XWin>> X11Backend::Impl::MappedMenus() {
  std::vector<std::shared_ptr<XWin>> menus;
  for (auto& [xid, w] : by_xid)
    if (w->menu && w->mapped) menus.push_back(w);
  return menus;
}

void X11Backend::Impl::UpdateGrab() {
  const bool want = !MappedMenus().empty();
  if (want == grabbed) return;
  if (want) {
    // The grab goes to the first mapped menu in by_xid's order.
    Window target = MappedMenus().front()->xid;
    const int p =
        XGrabPointer(dpy, target, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(dpy, target, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    // grabbed follows the pointer grab alone; the keyboard grab's result is not checked.
    grabbed = p == GrabSuccess;
  } else {
    XUngrabPointer(dpy, CurrentTime);
    XUngrabKeyboard(dpy, CurrentTime);
    grabbed = false;
    // With the menu grab gone, the capture grab is taken again if a capture is set.
    capture_grabbed = false;
    UpdateCaptureGrab();
  }
}

void X11Backend::Impl::UpdateCaptureGrab() {
  if (grabbed) return;  // the menu's grab covers it
  const bool want = capture && capture->xid && capture->mapped;
  if (want) {
    const int p = XGrabPointer(dpy, capture->xid, True,
                               ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                               GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    capture_grabbed = p == GrabSuccess;
  } else if (capture_grabbed) {
    XUngrabPointer(dpy, CurrentTime);
    capture_grabbed = false;
  }
}

void X11Backend::Impl::Configured(const std::shared_ptr<XWin>& win, const XConfigureEvent& ev) {
  // Events older than configure_serial come before our own last request and are ignored.
  if (ev.serial < win->configure_serial) return;
  Window child;
  int x = 0, y = 0;
  // Coordinates are taken against the root, since a framed window's event is relative to its
  // frame.
  if (!XTranslateCoordinates(dpy, win->xid, root, 0, 0, &x, &y, &child)) return;
  const RECT now{x, y, x + ev.width, y + ev.height};
  // X windows are at least 1 x 1: an empty window of the core is where we put it.
  const RECT& r = win->rect;
  if (now.left == r.left && now.top == r.top && ev.width == std::max(1, r.right - r.left) &&
      ev.height == std::max(1, r.bottom - r.top))
    return;
  // Only a size or place that differs from ours is passed on.
  win->rect = now;
  SyncWindowRect(win->hwnd, now);
}

// Right and bottom edges are outside: (0,0,10,10) holds x 0 to 9.
bool X11Backend::Impl::Inside(const RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace beamora::ui
