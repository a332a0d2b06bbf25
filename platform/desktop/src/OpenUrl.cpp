/*
 * Checks the address, then hands it to xdg-open as one argument, with stdin from null and the
 * no-bus environment when no session bus answers. OpenUrlChecked keeps a descriptor that delivers
 * the opener's wait status and polls it against a deadline.
 */
#include "beamora/desktop/OpenUrl.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "SessionBusEnvironment.h"
#include "beamora/base/File.h"
#include "beamora/base/Process.h"
#include "beamora/base/SystemError.h"

namespace beamora::desktop {

namespace {

bool UsableAddress(const std::string& url) {
  if (url.empty() || url.front() == '-') return false;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

base::SpawnOptions OpenerOptions() {
  base::SpawnOptions options;
  options.search_path = true;
  options.stdin_to = base::StdioTarget::Null();
  // Only the browser it starts is meant to outlive the sender.
  options.environment = SessionBusEnvironment();
  return options;
}

}  // namespace

int OpenUrl(const std::string& url) {
  if (!UsableAddress(url)) return base::kErrorInvalidParameter;
  // StartDetached yields a negated error, so negating it again gives the positive Win32 number, or
  // 0.
  return -base::StartDetached({"xdg-open", url}, OpenerOptions());
}

int OpenUrlChecked(const std::string& url, uint32_t wait_ms, const std::function<void()>& idle) {
  if (!UsableAddress(url)) return base::kErrorInvalidParameter;
  int fd = -1;
  if (const int err =
          base::StartDetachedWatched({"xdg-open", url}, OpenerOptions(), nullptr, &fd)) {
    return -err;
  }
  const base::UniqueFd ended(fd);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // A wait_ms of 0 returns 0 at once, without polling.
    if (left.count() <= 0) return 0;  // still running: it waits for the browser it started
    pollfd p{ended.get(), POLLIN, 0};
    // Each poll lasts at most 50 ms, or less when the deadline is nearer, so idle runs between
    // polls.
    const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    if (ready < 0 && errno != EINTR) return 0;
    if (ready > 0) {
      int status = 0;
      ssize_t got;
      while ((got = read(ended.get(), &status, sizeof status)) < 0 && errno == EINTR) {
      }
      // Without a status nothing is known to have failed.
      if (got != static_cast<ssize_t>(sizeof status)) return 0;
      // Only a normal exit with code 0 counts as opened; a nonzero code or a signal gives
      // kErrorNoAssociation.
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : base::kErrorNoAssociation;
    }
    if (idle) idle();
  }
}

}  // namespace beamora::desktop
