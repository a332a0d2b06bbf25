#pragma once
// A child process started from an argument vector (never through a shell) and reaped by its
// owner. Failures are negated Win32 numbers (a missing program is -ERROR_FILE_NOT_FOUND). No call
// throws.

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace beamora::base {

// Where one standard stream of the child goes.
struct StdioTarget {
  enum class Kind { kInherit, kNull, kFd };
  Kind kind = Kind::kInherit;
  int fd = -1;  // kFd: the caller's descriptor, which stays the caller's
  static StdioTarget Inherit() { return {}; }
  static StdioTarget Null() { return {Kind::kNull, -1}; }
  static StdioTarget Fd(int fd) { return {Kind::kFd, fd}; }
};

struct SpawnOptions {
  StdioTarget stdin_to;
  StdioTarget stdout_to;
  StdioTarget stderr_to;
  // The child leads a process group of its own, so Terminate and Kill also reach whatever it
  // starts itself.
  bool own_process_group = false;
  // argv[0] is looked up in PATH when it holds no '/'; otherwise it is the path as given.
  bool search_path = false;
  // "NAME=value" entries the child's environment has in place of (or beside) the caller's
  // variables of those names; the rest of the caller's environment is passed on as it is.
  std::vector<std::string> environment{};
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(); code holds its status
  int code = 0;
  int signal = 0;  // ended by this signal (exited false)
  bool success() const { return exited && code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Move-only. The child starts with the default signal mask and SIGPIPE at its default action
// (whatever this process ignores or blocks). A child still running when its holder goes is
// killed (SIGKILL) and reaped, so no zombie is left behind.
// Wait may block on one thread while another calls Terminate, Kill or TryWait: a signal never
// reaches a process that has already been reaped.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] with argv (argv must not be empty). On failure the result is empty and
  // *error (when given) is the negated Win32 number; on success *error is 0.
  static Process Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                       int* error = nullptr);

  // True from a successful Spawn until the child has been reaped.
  bool running() const;
  // The child's id while it has one (0 for an empty holder).
  pid_t pid() const { return pid_; }

  // Blocks until the child ends and reaps it. An empty holder gives nullopt; once reaped every
  // further call gives the same status.
  std::optional<ExitStatus> Wait();
  // The status when the child has ended (and reaps it), nullopt while it runs or when empty.
  std::optional<ExitStatus> TryWait();

  // SIGTERM, SIGKILL or any signal, to the child's group when it has its own. 0, or a negated
  // Win32 number (-ERROR_INVALID_HANDLE once the child has been reaped or for an empty holder).
  int Terminate();
  int Kill();
  int Signal(int signal);

 private:
  std::optional<ExitStatus> Reap(bool block);

  pid_t pid_ = 0;
  bool group_ = false;
  std::optional<ExitStatus> status_;
  // Held while reaping and while signalling, so a signal never meets a reused process id.
  mutable std::mutex mutex_;
};

// Starts argv detached: the program leads a session of its own and is no child of this process,
// so nothing here reaps or kills it and it outlives its starter (a `Process` holder kills its
// child when it goes; this is the start for programs the user keeps, such as a browser or a
// helper program). options.own_process_group is implied. 0 with *pid (when given) the program's
// id, or a negated Win32 number (a missing program is -ERROR_FILE_NOT_FOUND).
int StartDetached(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                  pid_t* pid = nullptr);

// As StartDetached (the program is in a session of its own and outlives its starter), and *ended
// receives a descriptor that becomes readable when the program ends and then gives its wait
// status (an int, as waitpid reports it); it reads end-of-file without one when the status is
// lost. A detached watcher of the program's own, holding nothing of this process, waits for it
// and writes the status. Closing *ended early does no harm.
int StartDetachedWatched(const std::vector<std::string>& argv, const SpawnOptions& options,
                         pid_t* pid, int* ended);

}  // namespace beamora::base
