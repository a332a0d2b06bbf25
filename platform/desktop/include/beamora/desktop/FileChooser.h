#pragma once
// The open-file dialog behind one interface: the desktop portal's FileChooser over D-Bus when a
// portal answers, else zenity; tests give a scripted chooser. Paths are UTF-8.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace beamora::desktop {

struct FileFilter {
  std::string name;                   // "Media files (all types)"
  std::vector<std::string> patterns;  // globs; "*.*" means every file, as it does on Windows
};

struct FileRequest {
  std::string title;
  std::vector<FileFilter> filters;  // the first is chosen at first
  std::string folder;               // where the dialog starts; empty: its own choice
  // The owner window as the portal names it ("x11:1c00007"); empty for none.
  std::string parent;
  // Runs between waits of at most 50 ms while the dialog is open, so the caller's windows keep
  // drawing.
  std::function<void()> idle;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Shows the dialog for one existing file. 0 with *path set, kErrorCancelled when the user
  // closed it without a choice (path emptied), another Win32 number when no dialog could run.
  virtual int ChooseOpenFile(const FileRequest& request, std::string* path) = 0;
};

// zenity --file-selection, started from PATH with an argument vector. Without a session bus it
// runs without one, so that it starts no bus, accessibility or settings service that would
// outlive it.
class ZenityFileChooser : public FileChooser {
 public:
  int ChooseOpenFile(const FileRequest& request, std::string* path) override;
};

// org.freedesktop.portal.FileChooser on the session bus.
class PortalFileChooser : public FileChooser {
 public:
  // True when a portal on the session bus answers for its FileChooser interface within the
  // time-out (the portal is started by the bus when it is installed but not running).
  static bool Available(int timeout_ms = 3000);
  int ChooseOpenFile(const FileRequest& request, std::string* path) override;
};

// Answers from a list given in advance: each entry is a path, or nullopt for a cancel. Records
// the requests it saw. When the list is used up it answers as cancelled.
class ScriptedFileChooser : public FileChooser {
 public:
  explicit ScriptedFileChooser(std::vector<std::optional<std::string>> answers)
      : answers_(std::move(answers)) {}
  int ChooseOpenFile(const FileRequest& request, std::string* path) override;
  const std::vector<FileRequest>& requests() const { return requests_; }

 private:
  std::vector<std::optional<std::string>> answers_;
  size_t next_ = 0;
  std::vector<FileRequest> requests_;
};

// The portal when one answers, else zenity.
std::unique_ptr<FileChooser> MakeDesktopFileChooser();

// A file:// address as a local path (percent-decoded); nullopt for anything else.
std::optional<std::string> PathFromFileUri(const std::string& uri);

}  // namespace beamora::desktop
