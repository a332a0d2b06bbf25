// Records how it was started: the working folder and the arguments, one line per start.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "DesktopLauncher.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).rfind(fobwriter::kCopyDesktopPrefix, 0) == 0) {
    std::error_code self_ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", self_ec);
    fobwriter::WriteDesktopLauncher(
        std::string(argv[1]).substr(sizeof fobwriter::kCopyDesktopPrefix - 1),
        (self.parent_path() / "beamora-sender").string());
  }
  const char* file = std::getenv("FOBWRITER_RECORD");
  if (file == nullptr || *file == '\0') return 0;
  std::error_code ec;
  std::string line = std::filesystem::current_path(ec).string();
  for (int i = 1; i < argc; ++i) {
    line += '\t';
    line += argv[i];
  }
  line += '\n';
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  // One write, so starts close together never mix their lines.
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
  return 0;
}
