#pragma once
// Sanitizer suppressions for the libraries the drawing layer, the X11 backend and the sound
// projection sit on. Include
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
// mutexes on other threads than locked them. libpulse hands its own mutexes between the caller's
// thread and its mainloop thread through synchronisation TSan cannot see (TSan builds only).
// When an X connection breaks and its exit handler returns, Xlib's I/O error path releases the
// display lock that the interrupted call then releases again.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libfontconfig.so.1\nrace:libfontconfig.so\nrace:libglib-2.0.so\n"
         "race:libpango\nrace:libharfbuzz.so\nrace:libcairo.so\nmutex:libpangoft2\n"
         "race:libpulse.so\nrace:libpulsecommon\nmutex:libX11.so\n";
}
