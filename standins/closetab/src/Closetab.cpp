#include "Closetab.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// One line per call, appended with a single write so concurrent callers never interleave.
void Record(const std::string& line) {
  const char* file = getenv("CLOSETAB_RECORD");
  if (!file || !*file) return;
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
  close(fd);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int Closetab_Ordinal1(void) {
  Record("1");
  return 1;
}

__attribute__((visibility("default"))) int Closetab_Ordinal3(int value) {
  Record("3 " + std::to_string(value));
  return 1;
}

}  // extern "C"
