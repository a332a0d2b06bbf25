#pragma once
// g++ 12 at -O2 takes some of the std::string copies it inlines from libstdc++ (a string moved
// into a vector, a temporary built with operator+) for reads or writes out of bounds and warns
// from inside <bits/char_traits.h>: a known false positive of its bounds checks on libstdc++'s
// strings (GCC bugs 105329 and 105651), which later compilers no longer report. The few places
// where it does are wrapped in these two lines, so the check stays on everywhere else:
//
//   BEAMORA_STRING_COPY_WARNINGS_OFF
//   ... the statements g++ 12 reports ...
//   BEAMORA_STRING_COPY_WARNINGS_ON

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define BEAMORA_STRING_COPY_WARNINGS_OFF                                              \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"") \
      _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")                       \
          _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")
#define BEAMORA_STRING_COPY_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define BEAMORA_STRING_COPY_WARNINGS_OFF
#define BEAMORA_STRING_COPY_WARNINGS_ON
#endif
