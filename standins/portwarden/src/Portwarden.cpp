/*
 * Appends one line per firewall-opening call to the file that PORTWARDEN_RECORD names, and always
 * returns 0, so the sender goes on even when nothing could be recorded.
 */
#include "Portwarden.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "beamora/base/Text.h"

extern "C" __attribute__((visibility("default"))) int KVOpenFirewall(const wchar_t* program) {
  const char* file = getenv("PORTWARDEN_RECORD");
  // Without a record file the call records nothing.
  if (!file || !*file) return 0;
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  // One write per call, so calls of several processes never interleave.
  const std::string text =
      "KVOpenFirewall " + beamora::base::WideToUtf8(program ? program : L"") + "\n";
  [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
  close(fd);
  return 0;
}
