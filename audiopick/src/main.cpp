// audiopick [--sysroot DIR] REPORT-PATH
// Writes the system's and its sound devices' report into REPORT-PATH: every argument after the
// options, joined by blanks as the command line carried them. --sysroot reads the system files
// below DIR instead of "/" (for tests and for reports on a mounted system).
#include <string>
#include <string_view>

#include "frmAudiopick.h"

int main(int argc, char** argv) {
  std::string sysroot;
  int first = 1;
  if (first < argc && std::string_view(argv[first]).starts_with("--sysroot=")) {
    sysroot = std::string_view(argv[first]).substr(10);
    ++first;
  } else if (first + 1 < argc && std::string_view(argv[first]) == "--sysroot") {
    sysroot = argv[first + 1];
    first += 2;
  }
  while (!sysroot.empty() && sysroot.back() == '/') sysroot.pop_back();
  std::string path;
  for (int i = first; i < argc; ++i) {
    if (i > first) path += ' ';
    path += argv[i];
  }
  audiopick::frmAudiopick form(path, sysroot);
  return form.Load() ? 0 : 1;
}
