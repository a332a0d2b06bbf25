#pragma once
// The running sender's side of the command hand-over: a second start wrote one action into the
// command file and asked the main window to read it.
//
// The actions run on a thread of the hand-over's own, one at a time in the order asked, with
// command clients that live on that thread: their waits for a receiver (a connect, a login, a
// start) never hold the window's thread, so nothing the window does meanwhile (the start-up's
// Quick Connect, a menu, any modal dialog) can hold an action up, and an action never runs inside
// one of them. What the window must do about an action (show why it was not carried out, or
// exit) comes back as notes: the thread calls the window's notice, which only posts, and the
// window takes the notes on its own thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommandClients.h"

class Logger;

namespace beamora::sender {

class CommandHandOver {
 public:
  // Makes the command clients, on the hand-over's thread.
  using ClientsFactory = std::function<std::unique_ptr<CommandClients>()>;
  // Called on the hand-over's thread when a note is waiting; must only post.
  using Notice = std::function<void()>;

  CommandHandOver();  // real clients
  explicit CommandHandOver(ClientsFactory makeClients);
  // Stop().
  ~CommandHandOver();
  CommandHandOver(const CommandHandOver&) = delete;
  CommandHandOver& operator=(const CommandHandOver&) = delete;

  // Starts the thread. log (may be null; outlives this object's Stop) gets each step of each
  // action. commandFile is the file read (CommandFilePath() for the program).
  void Start(Logger* log, Notice notice, std::string commandFile);
  // A second start asked for the command file to be read: its action is carried out after the
  // one under way, if any. Requests that come while the file is not taken yet are one read.
  // Never waits. Does nothing before Start and after Stop.
  void ReadCommandFile();

  // What an action left for the window, in order.
  struct Note {
    bool exit = false;    // the exit is due (everything is stopped)
    unsigned whyNot = 0;  // the string-table reason an action was not carried out; 0 for none
    std::string about;    // what the reason's "%s" names
  };
  std::vector<Note> TakeNotes();
  // The text the person is shown for a note's reason (translated), heading and reason.
  static std::wstring NoteText(const Note& note);

  // Lets the action under way finish, ends the thread and deletes the command clients on it.
  // Idempotent.
  void Stop();

 private:
  void Run();

  ClientsFactory makeClients_;
  Logger* log_ = nullptr;
  Notice notice_;
  std::string commandFile_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool readAsked_ = false;
  bool stopping_ = false;
  std::vector<Note> notes_;
  std::thread thread_;
};

}  // namespace beamora::sender
