/*
 * Runs handed-over command files on one worker thread. Start launches the thread. ReadCommandFile
 * sets a flag under the mutex and wakes the thread. The thread takes the file, runs it with a
 * CommandRunner on clients it makes on first need and keeps, and for an exit or a refusal queues a
 * Note and calls notice_. TakeNotes empties that queue under the same mutex. Stop, which the
 * destructor also calls, sets stopping_ and joins the thread.
 */
#include "CommandHandOver.h"

#include <optional>
#include <string>
#include <utility>

#include "CommandFile.h"
#include "LogPrint.h"
#include "Translations.h"
#include "beamora/base/Text.h"

namespace beamora::sender {

CommandHandOver::CommandHandOver()
    : CommandHandOver([] { return std::make_unique<CommandClients>(); }) {}

CommandHandOver::CommandHandOver(ClientsFactory makeClients)
    : makeClients_(std::move(makeClients)) {}

CommandHandOver::~CommandHandOver() { Stop(); }

void CommandHandOver::Start(Logger* log, Notice notice, std::string commandFile) {
  // A second Start is ignored while the thread is joinable.
  if (thread_.joinable()) return;
  log_ = log;
  notice_ = std::move(notice);
  commandFile_ = std::move(commandFile);
  thread_ = std::thread([this] { Run(); });
}

void CommandHandOver::ReadCommandFile() {
  {
    const std::lock_guard lock(mutex_);
    // A request before Start or after Stop has begun is dropped. Several requests made before the
    // thread wakes become one read.
    if (!thread_.joinable() || stopping_) return;
    readAsked_ = true;
  }
  wake_.notify_one();
}

std::vector<CommandHandOver::Note> CommandHandOver::TakeNotes() {
  const std::lock_guard lock(mutex_);
  return std::exchange(notes_, {});
}

// Each "%s" in the translated reason becomes the note's about text, and every other character is
// copied as it is.
std::wstring CommandHandOver::NoteText(const Note& note) {
  const std::wstring reason = TranslateString(note.whyNot);
  const std::wstring about = beamora::base::Utf8ToWide(note.about);
  std::wstring text = TranslateString(kCommandNotDoneText) + L"\n";
  for (size_t i = 0; i < reason.size(); ++i) {
    if (reason.compare(i, 2, L"%s") == 0) {
      text += about;
      ++i;
    } else {
      text += reason[i];
    }
  }
  return text;
}

void CommandHandOver::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void CommandHandOver::Run() {
  // The clients are made, used and deleted here only.
  std::unique_ptr<CommandClients> clients;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // If a stop and a read are both pending, the stop wins and the read is not done.
      wake_.wait(lock, [this] { return readAsked_ || stopping_; });
      if (stopping_) break;
      readAsked_ = false;
    }
    // Taken away as it is read: a writer that comes meanwhile makes a new file, read at its own
    // request.
    const std::optional<std::string> text = TakeCommandFile(commandFile_);
    if (!text) {
      if (log_ != nullptr)
        LogPrint(*log_, __FILE__, __LINE__, LogLevel::kInfo,
                 "Command hand-over: no command file to read");
      continue;
    }
    if (!clients) clients = makeClients_();
    CommandRunner runner(*clients, CommandUserName(), log_);
    const CommandOutcome outcome = runner.Run(*text);
    // A command that succeeds without exit leaves no note and raises no notice.
    if (!outcome.exit && outcome.whyNot == 0) continue;
    {
      const std::lock_guard lock(mutex_);
      notes_.push_back({outcome.exit, outcome.whyNot, outcome.about});
    }
    if (notice_) notice_();
  }
  // The clients end on the worker thread, before it finishes.
  clients.reset();
}

}  // namespace beamora::sender
