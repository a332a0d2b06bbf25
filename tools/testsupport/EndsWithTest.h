#pragma once
// A helper program a test starts (a bus, an X server, the program under test) must not outlive
// the test process: a test that crashes or is killed would leave it running, holding the test's
// output pipe open, so that the runner waits for it until its own time limit. setpriv asks the
// kernel to kill the program (SIGKILL) when its parent goes, and that setting survives the exec
// into the program itself.
//
// The kernel ties that to the THREAD that started the program, not to the process: a program
// started from a short-lived thread (a test's way into a network namespace, say) would be killed
// as soon as that thread ends. Such starts are left as they are; start from the main thread, which
// lives as long as the test (NetnsPair::CommandIn reaches another namespace from there).

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace beamora::test {

// argv behind the launcher that ends it with the test process, when the calling thread is the
// main thread; argv as it is otherwise. argv[0] is then looked up in PATH unless it holds a '/'.
inline std::vector<std::string> EndingWithTest(std::vector<std::string> argv) {
  if (static_cast<pid_t>(syscall(SYS_gettid)) != getpid() || access("/usr/bin/setpriv", X_OK) != 0)
    return argv;
  // /proc/self would name the launcher once it runs: the program is named as the caller sees it.
  if (!argv.empty() && argv[0].rfind("/proc/self/", 0) == 0) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(argv[0], ec);
    if (ec) return argv;
    argv[0] = target.string();
  }
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
  return argv;
}

}  // namespace beamora::test
