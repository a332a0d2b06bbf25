#pragma once
// The running processes as /proc shows them, for finding a program by its name (what a process
// snapshot gives on the system the program came from).

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace beamora::base {

struct ProcessEntry {
  pid_t pid = 0;
  // The file name of the program: of /proc/PID/exe when this user may read it, else of the
  // first word of the command line, else the kernel's (possibly shortened) command name.
  std::string name;
};

// Every process that can be seen, in the order of /proc. Processes that end while the list is
// read are left out.
std::vector<ProcessEntry> ListProcesses();

// The processes whose name equals name, exactly or (ignore_case) without regard to ASCII case.
std::vector<ProcessEntry> FindProcessesByName(std::string_view name, bool ignore_case = false);

// The name of one process as ListProcesses gives it; empty when it does not exist (any more).
std::string ProcessName(pid_t pid);

}  // namespace beamora::base
