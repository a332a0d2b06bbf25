#include "CommandHandOver.h"

#include <optional>
#include <string>

#include "CommandClients.h"
#include "CommandFile.h"

namespace beamora::sender {

CommandHandOver::CommandHandOver() = default;
CommandHandOver::~CommandHandOver() = default;

CommandClients& CommandHandOver::Clients() {
  if (!clients_) clients_ = std::make_unique<CommandClients>();
  return *clients_;
}

int CommandHandOver::Find(const std::string& addressText) const {
  return clients_ ? clients_->Find(addressText) : -1;
}

bool CommandHandOver::ReadCommandFile() {
  if (running_) {
    pending_ = true;
    return false;
  }
  running_ = true;
  bool exit = false;
  do {
    pending_ = false;
    const std::optional<std::string> text = TakeCommandFile(CommandFilePath());
    if (!text) continue;
    CommandRunner runner(Clients(), CommandUserName(), [&exit] { exit = true; });
    runner.Run(*text);
  } while (pending_ && !exit);
  running_ = false;
  return exit;
}

}  // namespace beamora::sender
