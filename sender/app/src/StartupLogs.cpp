#include "StartupLogs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "LogPrint.h"
#include "Logger.h"
#include "beamora/base/File.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Process.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"

namespace beamora::sender {

std::string LogFolder() {
  const std::string data = base::LocalAppDataFolder();
  return data.empty() ? std::string() : data + "/Beamora_Sender/log";
}

int CleanLogFolder(const std::string& folder) {
  if (folder.empty()) return base::kErrorPathNotFound;
  // Opened without following a link, so a folder swapped for a link leads nowhere else.
  base::UniqueFd held = base::UniqueFd::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!held) return base::CreateFolderTree(folder, 0700);
  const int dir_fd = held.get();
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) return 0;
  held.Release();  // closedir closes it
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
  return 0;
}

StartupLogResult WriteStartupLogs(bool logging, const std::string& program_folder, Logger& logger) {
  StartupLogResult result;
  const std::string folder = LogFolder();
  base::RegistryKey key;
  result.log_path = base::RegistryKey::Create(L"SOFTWARE\\KORVA", &key);
  if (result.log_path == 0)
    result.log_path =
        key.SetString(L"LogPath", logging ? base::Utf8ToWide(folder) : std::wstring());
  if (!logging || folder.empty()) return result;
  const std::string app_log = folder + "/Deskcast_App.log";
  // Made (truncated) here and never through a link: the clean-up leaves links alone, and one
  // left in the folder must not lead the log elsewhere. The logger then appends to it (and keeps
  // it private); the folder is the user's own 0700 one, so nobody can swap the file in between.
  const base::UniqueFd made =
      base::UniqueFd::Open(app_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (made && logger.open(app_log.c_str(), LogLevel::kDebug, true) == 0) {
    LogPrint(logger, __FILE__, __LINE__, LogLevel::kDebug,
             "================== Deskcast Log ==================");
    LogPrint(logger, __FILE__, __LINE__, LogLevel::kDebug, "This program is compiled on %s %s",
             __DATE__, __TIME__);
    // The helpers find this folder through LogPath: without it their logs go elsewhere.
    if (result.log_path != 0)
      LogPrint(logger, __FILE__, __LINE__, LogLevel::kError, "LogPath was not written: %s",
               base::SystemErrorLine(result.log_path).c_str());
    result.app_log = app_log;
  }
  // The diagnostics program is started whether or not the application log opened.
  result.audiopick =
      base::StartDetached({program_folder + "/audiopick", folder + "/System.log"},
                          base::SpawnOptions{base::StdioTarget::Null(), base::StdioTarget::Null(),
                                             base::StdioTarget::Inherit()});
  return result;
}

}  // namespace beamora::sender
