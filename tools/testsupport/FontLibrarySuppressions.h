#pragma once
// Sanitizer suppressions for the libraries the drawing layer and the X11 backend sit on. Include
// from exactly one source file of a test program (it defines the functions the sanitizer
// runtime reads).
//
// Fontconfig, Pango, GLib and Xlib keep process-wide caches that they never free; LeakSanitizer
// (ASan builds) must not report them as leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\n"
         "leak:libX11.so\n";
}

// Pango loads fonts on a GLib thread of its own while fontconfig, which is not built for
// ThreadSanitizer, guards its caches in ways TSan cannot see; PangoFT2 unlocks fontconfig's
// mutexes on other threads than locked them (TSan builds only).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libfontconfig.so.1\nrace:libfontconfig.so\nrace:libglib-2.0.so\n"
         "race:libpango\nrace:libharfbuzz.so\nrace:libcairo.so\nmutex:libpangoft2\n";
}
