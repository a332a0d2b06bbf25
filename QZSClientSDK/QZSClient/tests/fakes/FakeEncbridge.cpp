// Broken Encbridge libraries for the screen stream's failure tests, one per build: without
// StartWMEncEx (FAKE_NO_START), without StopWMEnc (FAKE_NO_STOP), or refusing to start
// (FAKE_START_RESULT negative).
#include <stdint.h>

#ifndef FAKE_START_RESULT
#define FAKE_START_RESULT 0
#endif

extern "C" {

#ifndef FAKE_NO_START
__attribute__((visibility("default"))) int StartWMEncEx(int, int, int, int, uint16_t, uint8_t,
                                                        uint8_t) {
  return FAKE_START_RESULT;
}
#endif

#ifndef FAKE_NO_STOP
__attribute__((visibility("default"))) int StopWMEnc(void) { return 0; }
#endif
}
