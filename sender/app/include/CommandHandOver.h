#pragma once
// The running sender's side of the command hand-over: a second start wrote one action into the
// command file and asked the main window to read it. One action runs at a time: its login or
// connect serves the window's messages while it waits for the receiver, and a read asked
// meanwhile is served after it. GUI thread.

#include <memory>
#include <string>

namespace beamora::sender {

class CommandClients;

class CommandHandOver {
 public:
  CommandHandOver();
  ~CommandHandOver();
  CommandHandOver(const CommandHandOver&) = delete;
  CommandHandOver& operator=(const CommandHandOver&) = delete;

  // Reads the command file (taken away as it is read) and performs its action with the
  // command clients, then any read asked meanwhile. True when an action was the exit; a read
  // asked while one runs answers false and is left to the running one.
  bool ReadCommandFile();
  // The hand-over's clients, one per receiver address; made on first use.
  CommandClients& Clients();
  // Index of the client for the dotted address; -1 when there is none (none are made here).
  int Find(const std::string& addressText) const;

 private:
  std::unique_ptr<CommandClients> clients_;
  bool running_ = false;
  bool pending_ = false;
};

}  // namespace beamora::sender
