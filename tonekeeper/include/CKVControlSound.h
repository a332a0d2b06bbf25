#pragma once
// Tonekeeper: switches the default playback endpoint to the virtual audio device while the
// sender presents, records and mutes the user's endpoints, and puts them back at exit.
// Endpoints are the sound server's sinks (beamora/audio/PulseSinks.h): an endpoint's id is its
// sink name, its friendly name the sink's description. Saved states live in the per-user
// registry under "SOFTWARE\Korva" (beamora/base/RegistryStore.h), which the library creates
// when it first records there. Progress and failures are diagnostic lines on the standard
// output.
//
// Every call opens and closes its own connection to the sound server; the sender calls the
// object from its GUI thread only.

#include <string>

// A snapshot of the active playback endpoints, in the server's order; made and freed inside
// the library.
struct IMMDeviceCollection;

// The friendly name of the virtual audio device the presentation plays into.
inline constexpr wchar_t kVirtualAudioDeviceName[] = L"Line 1 (Virtual Audio Driver)";

class __attribute__((visibility("default"))) CKVControlSound {
 public:
  // The OS codes of DetectOSType; only Vista, 7 and 8 change behaviour.
  enum EOSType : int {
    eOSUnknown = 0,
    eOSWin32s = 1,
    eOSWin95 = 2,
    eOSWin98 = 3,
    eOSWinMe = 4,
    eOSWinNT = 5,
    eOSWin2000 = 6,
    eOSServer2003Storage = 7,
    eOSServer2003R2 = 8,
    eOSServer2003 = 9,
    eOSWinNT53 = 10,
    eOSWinXPSP1 = 12,
    eOSWinXPSP2 = 14,
    eOSWinXP64 = 15,
    eOSWinVista = 16,
    eOSWin7 = 17,
    eOSWin8 = 18,
  };

  CKVControlSound();
  CKVControlSound& operator=(const CKVControlSound& other);

  // Friendly name of the default playback endpoint; empty on any failure. While a session that
  // never restored stands and the virtual audio device is the default it left, the name is the
  // default endpoint from before that session's switch.
  std::wstring GetDefaultAudioDeviceName();
  // Makes every active endpoint with exactly this friendly name the default in turn (the last
  // one wins); true when at least one matched. Switching to the virtual audio device saves the
  // current default's name with the session (unless an unrestored session saved one).
  bool SetDefaultDevice(std::wstring name);
  // Mutes or unmutes every active endpoint; muting leaves the virtual audio device alone, or
  // the presentation would carry silence.
  void Mute(bool mute);
  // Saves every active endpoint's volume and mute state with its sink name. While a session
  // recorded earlier has not been restored (the sender ended without its exit path), nothing
  // is recorded again, so the states saved before the session are the ones restored.
  void RecordSound();
  // Puts the saved mute states and volumes (at most full scale) back on the endpoints with the
  // saved sink names and ends the session; an endpoint without a saved state is unmuted. A
  // change that fails is printed and the walk goes on.
  void RestoreSound();

 private:
  EOSType DetectOSType();
  // "friendly name (id)" of the endpoint at index, on the C heap (the caller frees it), or null
  // when it cannot be made or would not fit in 127 characters.
  wchar_t* GetDeviceName(IMMDeviceCollection* collection, unsigned int index);
  // Makes the endpoint with this id (sink name) the default; 0 or a failure code.
  long SetDefaultAudioPlaybackDevice(const wchar_t* id);

  EOSType os_type_;
};
