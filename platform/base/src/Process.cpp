#include "beamora/base/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "beamora/base/SystemError.h"

extern char** environ;

namespace beamora::base {
namespace {

ExitStatus FromWaitStatus(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

// posix_spawn's attribute and action objects, destroyed however Spawn leaves.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int Redirect(int target, const StdioTarget& to) {
    switch (to.kind) {
      case StdioTarget::Kind::kInherit:
        return 0;
      case StdioTarget::Kind::kNull:
        return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                target == 0 ? O_RDONLY : O_WRONLY, 0);
      case StdioTarget::Kind::kFd:
        if (to.fd < 0) return EBADF;
        // A dup2 onto itself clears close-on-exec (glibc 2.29 on), so the stream survives exec.
        return posix_spawn_file_actions_adddup2(&actions, to.fd, target);
    }
    return EINVAL;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// The caller's environment with the entries of changes in place of those of the same names.
// The pointers are into environ and changes, which outlive the spawn.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<char*> env;
  if (changes.empty()) return env;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    const std::string_view name = name_of(*e);
    bool changed = false;
    for (const std::string& c : changes) changed |= name_of(c) == name;
    if (!changed) env.push_back(*e);
  }
  for (const std::string& c : changes) env.push_back(const_cast<char*>(c.c_str()));
  env.push_back(nullptr);
  return env;
}

}  // namespace

Process::~Process() {
  if (running()) {
    Kill();
    Wait();
  }
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (running()) {
      Kill();
      Wait();
    }
    pid_ = std::exchange(other.pid_, 0);
    group_ = std::exchange(other.group_, false);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Process Process::Spawn(const std::vector<std::string>& argv, const SpawnOptions& options,
                       int* error) {
  Process process;
  if (error) *error = 0;
  if (argv.empty()) {
    if (error) *error = -kErrorInvalidParameter;
    return process;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  int rc = setup.Redirect(0, options.stdin_to);
  if (rc == 0) rc = setup.Redirect(1, options.stdout_to);
  if (rc == 0) rc = setup.Redirect(2, options.stderr_to);
  if (rc == 0) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.own_process_group) {
      posix_spawnattr_setpgroup(&setup.attributes, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attributes, flags);
    const std::vector<char*> env = ChildEnvironment(options.environment);
    char* const* envp = options.environment.empty() ? environ : env.data();
    pid_t pid = 0;
    rc = options.search_path
             ? posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), envp)
             : posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), envp);
    if (rc == 0) {
      process.pid_ = pid;
      process.group_ = options.own_process_group;
    }
  }
  if (rc != 0 && error) *error = -ErrnoToSystemError(rc, ErrorDomain::kFile);
  return process;
}

bool Process::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_ > 0 && !status_;
}

std::optional<ExitStatus> Process::Wait() { return Reap(true); }

std::optional<ExitStatus> Process::TryWait() { return Reap(false); }

std::optional<ExitStatus> Process::Reap(bool block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ <= 0 || status_) return status_;
  }
  if (block) {
    // Wait for the end without reaping, outside the lock, so Kill stays possible meanwhile; the
    // zombie keeps its id until the reap below, which happens under the lock.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (status_) return status_;
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == pid_) {
    status_ = FromWaitStatus(status);
  } else if (got < 0) {
    // Someone else reaped it (a SIGCHLD handler set to SIG_IGN): it is gone, how is unknown.
    status_ = ExitStatus{};
  }
  return status_;
}

namespace {

// What both detached starts hand posix_spawn: the argument vector (pointing into argv, which
// must outlive it), the three redirections, and SIGPIPE and SIGCHLD back at their defaults with
// nothing blocked, whatever the starter set for itself. 0, or the negated system error.
int PrepareDetachedSpawn(const std::vector<std::string>& argv, const SpawnOptions& options,
                         std::vector<char*>& args, SpawnSetup& setup) {
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = setup.Redirect(0, options.stdin_to);
  if (rc == 0) rc = setup.Redirect(1, options.stdout_to);
  if (rc == 0) rc = setup.Redirect(2, options.stderr_to);
  if (rc != 0) return -ErrnoToSystemError(rc, ErrorDomain::kFile);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  return 0;
}

}  // namespace

int StartDetached(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t* pid) {
  if (pid) *pid = 0;
  if (argv.empty()) return -kErrorInvalidParameter;
  // Everything the go-between needs is prepared here: after fork it only calls setsid, spawns,
  // writes and exits.
  std::vector<char*> args;
  SpawnSetup setup;
  if (const int rc = PrepareDetachedSpawn(argv, options, args, setup); rc != 0) return rc;
  const std::vector<char*> env = ChildEnvironment(options.environment);
  char* const* envp = options.environment.empty() ? environ : env.data();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -LastSystemError(ErrorDomain::kFile);
  // The go-between's exit makes the program an orphan that init (or the nearest subreaper)
  // adopts and reaps; only the go-between is ours to reap.
  const pid_t between = fork();
  if (between < 0) {
    const int err = LastSystemError(ErrorDomain::kFile);
    close(report[0]);
    close(report[1]);
    return -err;
  }
  if (between == 0) {
    setsid();
    pid_t child = 0;
    const int err =
        options.search_path
            ? posix_spawnp(&child, args[0], &setup.actions, &setup.attributes, args.data(), envp)
            : posix_spawn(&child, args[0], &setup.actions, &setup.attributes, args.data(), envp);
    if (err == 0) (void)!write(report[1], &child, sizeof child);
    _exit(err & 0xff);
  }
  close(report[1]);
  pid_t child = 0;
  ssize_t got;
  while ((got = read(report[0], &child, sizeof child)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (waitpid(between, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return -kErrorGenFailure;
  if (WEXITSTATUS(status) != 0) return -ErrnoToSystemError(WEXITSTATUS(status), ErrorDomain::kFile);
  if (got != static_cast<ssize_t>(sizeof child)) return -kErrorGenFailure;
  if (pid) *pid = child;
  return 0;
}

int StartDetachedWatched(const std::vector<std::string>& argv, const SpawnOptions& options,
                         pid_t* pid, int* ended) {
  if (pid) *pid = 0;
  if (ended) *ended = -1;
  if (argv.empty() || !ended) return -kErrorInvalidParameter;
  std::vector<char*> args;
  SpawnSetup setup;
  if (const int rc = PrepareDetachedSpawn(argv, options, args, setup); rc != 0) return rc;
  const std::vector<char*> env = ChildEnvironment(options.environment);
  char* const* envp = options.environment.empty() ? environ : env.data();

  // report: the program's id (or the spawn's error) from the watcher; status: its wait status.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -LastSystemError(ErrorDomain::kFile);
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    const int err = LastSystemError(ErrorDomain::kFile);
    close(report[0]);
    close(report[1]);
    return -err;
  }
  // The go-between only starts the watcher and ends, so that the watcher is an orphan that init
  // adopts; the watcher is the program's parent and lives as long as it. After fork only
  // async-signal-safe calls run.
  const pid_t between = fork();
  if (between < 0) {
    const int err = LastSystemError(ErrorDomain::kFile);
    for (int fd : {report[0], report[1], status_pipe[0], status_pipe[1]}) close(fd);
    return -err;
  }
  if (between == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    // The watcher must see its child end, and a starter that stopped listening must not end it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, nullptr);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);
    pid_t child = 0;
    const int err =
        options.search_path
            ? posix_spawnp(&child, args[0], &setup.actions, &setup.attributes, args.data(), envp)
            : posix_spawn(&child, args[0], &setup.actions, &setup.attributes, args.data(), envp);
    const int message[2] = {err, static_cast<int>(child)};
    (void)!write(report[1], message, sizeof message);
    if (err != 0) _exit(0);
    // Nothing of the starter stays open in the watcher but the status pipe.
    const int keep = status_pipe[1];
    if (keep > 0) close_range(0, static_cast<unsigned>(keep) - 1, 0);
    close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0) {
      if (errno != EINTR) _exit(0);
    }
    (void)!write(keep, &wait_status, sizeof wait_status);
    _exit(0);
  }
  close(report[1]);
  close(status_pipe[1]);
  int message[2] = {0, 0};
  ssize_t got;
  while ((got = read(report[0], message, sizeof message)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int between_status = 0;
  while (waitpid(between, &between_status, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof message)) {
    close(status_pipe[0]);
    return -kErrorGenFailure;
  }
  if (message[0] != 0) {
    close(status_pipe[0]);
    return -ErrnoToSystemError(message[0], ErrorDomain::kFile);
  }
  if (pid) *pid = static_cast<pid_t>(message[1]);
  *ended = status_pipe[0];
  return 0;
}

int Process::Terminate() { return Signal(SIGTERM); }

int Process::Kill() { return Signal(SIGKILL); }

int Process::Signal(int signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pid_ <= 0 || status_) return -kErrorInvalidHandle;
  if (::kill(group_ ? -pid_ : pid_, signal) != 0) return -LastSystemError(ErrorDomain::kFile);
  return 0;
}

}  // namespace beamora::base
