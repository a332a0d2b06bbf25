#include "StartupLogs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return base::CreateFolderTree(folder, 0700);
  if (DIR* dir = ::fdopendir(dir_fd)) {
    while (const dirent* entry = ::readdir(dir)) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(dir);
  } else {
    ::close(dir_fd);
  }
  return 0;
}

StartupLogResult WriteStartupLogs(bool logging, const std::string& program_folder) {
  StartupLogResult result;
  const std::string folder = LogFolder();
  base::RegistryKey key;
  if (base::RegistryKey::Create(L"SOFTWARE\\KORVA", &key) == 0) {
    key.SetString(L"LogPath", logging ? base::Utf8ToWide(folder) : std::wstring());
  }
  if (!logging || folder.empty()) return result;
  const std::string app_log = folder + "/Deskcast_App.log";
  const int fd = ::open(app_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (FILE* file = ::fdopen(fd, "w")) {
      std::fprintf(file, "================== Deskcast Log ==================\n");
      std::fprintf(file, "This program is compiled on %s %s\n", __DATE__, __TIME__);
      std::fclose(file);
      result.app_log = app_log;
    } else {
      ::close(fd);
    }
  }
  // The diagnostics program is started whether or not the application log opened.
  result.audiopick =
      base::StartDetached({program_folder + "/audiopick", folder + "/System.log"},
                          base::SpawnOptions{base::StdioTarget::Null(), base::StdioTarget::Null(),
                                             base::StdioTarget::Inherit()});
  return result;
}

}  // namespace beamora::sender
