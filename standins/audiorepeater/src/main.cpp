// Records how it was started: one line per start into the file the environment variable
// RECORD_VARIABLE names. Built once per recording stand-in, with its PROGRAM_NAME.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* file = std::getenv(RECORD_VARIABLE);
  if (file == nullptr || *file == '\0') return 0;
  std::string line = PROGRAM_NAME " start";
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  line += '\n';
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  // One write, so lines of programs recording into the same file never mix.
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
  return 0;
}
