#pragma once
// KVTouchInjection: touch injection loaded by name ("kvtouchinjection" ->
// libkvtouchinjection.so) by the remote-input client. Carries the receiver's touch contacts
// into the system: as a multi-touch screen (a uinput type-B device) when /dev/uinput can be
// written, else the primary contact as the X pointer through XTest. Plain C exports.
//
// Touch values: id is the contact (0 to 9); x and y are 0..65535 across the monitor the
// injection was started for; state bit 0 set means the finger touches (down or moving), clear
// means it was lifted. The other state bits are ignored.
//
// Threads: any thread may call; calls are serialised inside.

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KVTOUCH_OK = 0,
  KVTOUCH_NOT_STARTED = -1,  // no StartKVTouchInject, or neither uinput nor X is there
  KVTOUCH_BAD_CONTACT = -2,  // id 10 or above
};

// Starts injecting onto monitor screenNumber (1 = the capture source's first monitor; 0 or a
// missing one: the whole screen). A running injection is stopped first.
void StartKVTouchInject(int screenNumber);
// Lifts every contact and stops.
void StopKVTouchInject(void);
int KVSetFingerInfo(unsigned char id, unsigned short x, unsigned short y, unsigned char state);
// The receiver's side-bar switch; there is no side bar here, so it is only kept.
void KVShowSlideBar(unsigned char show);

typedef void (*StartKVTouchInjectFn)(int);
typedef void (*StopKVTouchInjectFn)(void);
typedef int (*KVSetFingerInfoFn)(unsigned char, unsigned short, unsigned short, unsigned char);
typedef void (*KVShowSlideBarFn)(unsigned char);

#ifdef __cplusplus
}
#endif
