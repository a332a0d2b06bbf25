#pragma once
// The sender's per-user settings file: section "Beamora_Sender" of
// $XDG_DATA_HOME/Beamora_Sender/Beamora_Sender.ini. The main window makes one as it opens
// (OnInitDialog) and keeps it until it closes; its parts reach the file through it (settings()),
// the window's own SaveWifiCredentials adds the selected receiver's name.
//
// The file holds a Wi-Fi key, so it is mode 0600 inside a 0700 folder and replaced atomically
// on every write. A new user's file is a copy of the template "Beamora_Sender.ini" in the
// program's folder, made only where no file exists (never overwriting one). No path is made
// current: every path is absolute. No value reaches a log line.
//
// The file is read once and kept: a read is answered from the kept copy, and a write that
// stores what the file already holds leaves the file alone, so neither costs a pass over a
// large file. Each access still looks at the file's identity (device, inode, size, change
// times): a file replaced or edited from outside since is read again, so an edit made while the
// sender runs is seen by the next read and is not undone by the next write.
//
// Threads: the GUI thread; ReadSetting and WriteSetting may also come from the dialogs' and the
// Wi-Fi join's threads (the kept copy and the writers are serialised).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "beamora/base/IniFile.h"

class QZSClient;

// The settings the loader fills, with the main window's built-in values (the values the file
// gives when a key is missing).
struct SenderSettingsValues {
  bool autoWifi = true;
  bool autoPowerManager = true;
  int rebootCountdown = 90;
  int audioRefreshFreq = 360;  // seconds; 0 = no audio refresh, else 10-86400
  int audioRefreshSec = 500;   // milliseconds, 0-10000
  bool projectMode = false;    // false: main screen, true: virtual extended screen
  bool capLayer = true;        // capture layered windows ("Advanced Screen Capture")
  bool compositionOff = false;
  bool startFirst = true;
  std::wstring filterPrefixWord;
  std::wstring projectorPrefixWord;
  std::string logFile;  // 8-bit (UTF-8)
  bool logAppend = true;
  int logLevel = 600;  // 0 FATAL ... 700 DEBUG
  bool clientLog = false;
  int tvExpandWidth = 0;
  int tvExpandHeight = 0;
  int ibQueueSize = 0;
  int jpegQuality = 65;  // 1-100
  bool bestQuality = false;
  int prebuffer = 1000;
  int maxFps = 30;  // no key: handed to the client at connection
  bool airProofQuestion = false;
  int resolutionMode = 2;  // 1 small, 2 middle, 3 large
  bool speedyMode = true;
  int cursorSize = 2;  // 1-4
  bool encodingAuto = false;
  bool encodingDiffJpg = false;
  bool encodingH264 = false;
};

class SenderSettings {
 public:
  static constexpr char kSection[] = "Beamora_Sender";
  static constexpr char kFolderName[] = "Beamora_Sender";
  static constexpr char kFileName[] = "Beamora_Sender.ini";

  // startFolder: the folder holding the template (the program folder).
  explicit SenderSettings(std::string startFolder);

  // Puts the file in place (folder created 0700; the template copied when no file exists) and
  // loads every key into values(). Temporaries a killed write left beside the file go first
  // (only this process, holding the single-instance mutex, writes the file; a live writer's
  // temporary is left alone anyway). False when neither the file nor the template exists: no
  // key is read and the values keep their built-in state; the first write then creates the file.
  bool LoadSettings();
  // One key of the section; empty when the key or the file is missing.
  std::wstring ReadSetting(const std::wstring& key) const;
  // Writes one key (creating the file when needed); a key that already holds that value is not
  // written again. A key whose value values() keeps changes that value too, as the start would
  // read it, also when the file does not take the key; such keys are written on the GUI thread.
  // False when it could not be written.
  [[nodiscard]] bool WriteSetting(const std::wstring& key, const std::wstring& value);
  // After the receiver accepted a new Wi-Fi configuration: the connected receiver's device name,
  // then the key, stored as the Wi-Fi join reads them. False when either could not be written.
  [[nodiscard]] bool SaveWifiCredentials(const std::wstring& deviceName,
                                         const std::wstring& wifiKey);
  // Switches desktop composition on or off where the system has it (codes 13 and 14 of
  // GetWindowsVersionCode; composition is reached through "dwmapi.dll"). False on code 15 and
  // above (nothing changed), true otherwise.
  bool SetDwmComposition(bool disable);
  // On the first start of this user: StartFirst becomes "false" and EnableASC is chosen by the
  // version (on for codes 13-15, else off). Composition itself is not touched. False when the
  // file did not take the two keys (the next start then counts as the first again).
  [[nodiscard]] bool ApplyStartFirst();
  // Opens the client's log when the settings ask for one.
  void ApplyClientLog(QZSClient& client) const;

  // What the settings say: read by LoadSettings, changed by the writes of their keys.
  const SenderSettingsValues& values() const { return values_; }
  // The settings file (always a file path, also before it exists).
  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_; }

 private:
  // Who the file is: a file replaced or changed since it was read differs in one of these.
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& o) const;
  };
  bool PutFileInPlace();
  // The file's content, read again only when the file is not the one last read or written.
  // nullopt when the file is missing; *unreadable when it is there but cannot be read. Called
  // with fileLock_ held.
  const std::optional<beamora::base::IniFile>& Current(bool* unreadable = nullptr) const;
  static FileStamp StampOf(const struct stat& st);
  static std::optional<FileStamp> StampOf(const std::string& path);

  std::string startFolder_;
  std::string folder_;
  std::string path_;
  SenderSettingsValues values_;

  mutable std::mutex fileLock_;
  mutable std::optional<beamora::base::IniFile> kept_;  // guarded by fileLock_
  mutable std::optional<FileStamp> keptStamp_;          // guarded by fileLock_; nullopt: unread
};
