// The X11 backend's keys: virtual keys from keysyms and key positions, and key events with the
// input method's text.

#include "BackendX11Impl.h"

namespace beamora::ui {

// Virtual keys of keys that mean the same on every layout, by their keysym.
UINT NamedVirtualKey(KeySym sym) {
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<UINT>(VK_NUMPAD0 + (sym - XK_KP_0));
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<UINT>(VK_F1 + (sym - XK_F1));
  switch (sym) {
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return VK_TAB;
    case XK_Clear:
    case XK_KP_Begin:
      return VK_CLEAR;
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Pause:
      return VK_PAUSE;
    case XK_Caps_Lock:
      return VK_CAPITAL;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_space:
    case XK_KP_Space:
      return VK_SPACE;
    case XK_Prior:
    case XK_KP_Prior:
      return VK_PRIOR;
    case XK_Next:
    case XK_KP_Next:
      return VK_NEXT;
    case XK_End:
    case XK_KP_End:
      return VK_END;
    case XK_Home:
    case XK_KP_Home:
      return VK_HOME;
    case XK_Left:
    case XK_KP_Left:
      return VK_LEFT;
    case XK_Up:
    case XK_KP_Up:
      return VK_UP;
    case XK_Right:
    case XK_KP_Right:
      return VK_RIGHT;
    case XK_Down:
    case XK_KP_Down:
      return VK_DOWN;
    case XK_Print:
      return VK_SNAPSHOT;
    case XK_Insert:
    case XK_KP_Insert:
      return VK_INSERT;
    case XK_Delete:
    case XK_KP_Delete:
      return VK_DELETE;
    case XK_Super_L:
      return VK_LWIN;
    case XK_Super_R:
      return VK_RWIN;
    case XK_Menu:
      return VK_APPS;
    case XK_KP_Multiply:
      return VK_MULTIPLY;
    case XK_KP_Add:
      return VK_ADD;
    case XK_KP_Separator:
      return VK_SEPARATOR;
    case XK_KP_Subtract:
      return VK_SUBTRACT;
    case XK_KP_Decimal:
      return VK_DECIMAL;
    case XK_KP_Divide:
      return VK_DIVIDE;
    case XK_Num_Lock:
      return VK_NUMLOCK;
    case XK_Scroll_Lock:
      return VK_SCROLL;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return VK_MENU;
    default:
      return 0;
  }
}

// The punctuation keys by their place on the keyboard (evdev key numbers, a US keyboard's
// virtual keys), as the platform names them on any layout.
UINT PositionalVirtualKey(unsigned keycode) {
  switch (static_cast<int>(keycode) - 8) {
    case 12:
      return VK_OEM_MINUS;
    case 13:
      return VK_OEM_PLUS;
    case 26:
      return VK_OEM_4;
    case 27:
      return VK_OEM_6;
    case 39:
      return VK_OEM_1;
    case 40:
      return VK_OEM_7;
    case 41:
      return VK_OEM_3;
    case 43:
      return VK_OEM_5;
    case 51:
      return VK_OEM_COMMA;
    case 52:
      return VK_OEM_PERIOD;
    case 53:
      return VK_OEM_2;
    case 86:
      return VK_OEM_102;
    default:
      return 0;
  }
}

// AltGr: the platform reports it as Ctrl and Alt held together.
bool IsAltGr(KeySym sym) { return sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch; }

// The virtual key of a key event: letters and digits by what the key shows on the current layout
// (so a German keyboard's Z key is VK_Z), keypad keys as Num Lock makes them, punctuation by
// place.
UINT VirtualKeyOf(Display* dpy, const XKeyEvent& key, KeySym looked_up) {
  const auto keycode = static_cast<KeyCode>(key.keycode);
  const KeySym base = XkbKeycodeToKeysym(dpy, keycode, XkbGroupForCoreState(key.state), 0);
  const bool keypad = IsKeypadKey(looked_up) || IsKeypadKey(base);
  if (const UINT vk = NamedVirtualKey(keypad ? looked_up : base)) return vk;
  if (base >= XK_a && base <= XK_z) return static_cast<UINT>('A' + (base - XK_a));
  if (base >= XK_A && base <= XK_Z) return static_cast<UINT>('A' + (base - XK_A));
  if (base >= XK_0 && base <= XK_9) return static_cast<UINT>('0' + (base - XK_0));
  if (const UINT vk = PositionalVirtualKey(keycode)) return vk;
  // A key a tool bound for a moment to a character of no key (xdotool type): the character
  // itself tells which letter it is.
  if (looked_up >= XK_a && looked_up <= XK_z) return static_cast<UINT>('A' + (looked_up - XK_a));
  if (looked_up >= XK_A && looked_up <= XK_Z) return static_cast<UINT>('A' + (looked_up - XK_A));
  return 0;
}

void X11Backend::Impl::Key(const std::shared_ptr<XWin>& win, XKeyEvent& key) {
  char buf[64];
  std::string text;
  KeySym sym = NoSymbol;
  Status status = XLookupNone;
  int n;
  if (win && win->ic) {
    n = Xutf8LookupString(win->ic, &key, buf, sizeof buf, &sym, &status);
    if (status == XBufferOverflow) {
      text.resize(static_cast<size_t>(n));
      n = Xutf8LookupString(win->ic, &key, text.data(), n, &sym, &status);
      text.resize(static_cast<size_t>(std::max(0, n)));
    } else if (status == XLookupChars || status == XLookupBoth) {
      text.assign(buf, static_cast<size_t>(std::max(0, n)));
    }
    if (status != XLookupChars && status != XLookupBoth) text.clear();
  } else {
    // Without an input method: Latin-1 from the core lookup.
    n = XLookupString(&key, buf, sizeof buf, &sym, nullptr);
    std::wstring latin1;
    for (int i = 0; i < n; ++i) latin1 += static_cast<wchar_t>(static_cast<unsigned char>(buf[i]));
    text = base::WideToUtf8(latin1);
  }
  std::wstring chars = base::Utf8ToWide(text);
  // The platform types nothing with Delete.
  if (sym == XK_Delete || sym == XK_KP_Delete) chars.clear();
  if (key.keycode == 0) {
    // What an input method composed (a dead key and a letter) comes without a key.
    for (wchar_t ch : chars) InjectCharacter(static_cast<char32_t>(ch));
    return;
  }
  const UINT scan = key.keycode - 8;
  if (IsAltGr(sym) || IsAltGr(XLookupKeysym(&key, 0))) {
    InjectKey(VK_CONTROL, true, 0x1D);
    InjectKey(VK_MENU, true, scan);
    return;
  }
  const UINT vk = VirtualKeyOf(dpy, key, sym);
  if (!vk) {
    for (wchar_t ch : chars) InjectCharacter(static_cast<char32_t>(ch));
    return;
  }
  InjectKeyWithChar(vk, scan, chars.empty() ? 0 : static_cast<char32_t>(chars[0]));
  for (size_t i = 1; i < chars.size(); ++i) InjectCharacter(static_cast<char32_t>(chars[i]));
}

}  // namespace beamora::ui
