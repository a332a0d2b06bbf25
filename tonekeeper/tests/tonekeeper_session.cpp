// Plays the sender's use of Tonekeeper: "start" keeps the default endpoint's name, switches to
// the virtual audio device, records and mutes; "exit" restores and switches back. Lines starting
// with '@' on the standard output tell the test how far it got.
#include <stdio.h>

#include <iostream>
#include <string>

#include "CKVControlSound.h"

int main() {
  CKVControlSound sound;
  std::wstring kept;
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "start") {
      kept = sound.GetDefaultAudioDeviceName();
      sound.SetDefaultDevice(kVirtualAudioDeviceName);
      sound.RecordSound();
      sound.Mute(true);
      printf("@started\n");
    } else if (command == "exit") {
      sound.RestoreSound();
      sound.SetDefaultDevice(kept);
      printf("@exited\n");
    }
    fflush(stdout);
  }
  return 0;
}
