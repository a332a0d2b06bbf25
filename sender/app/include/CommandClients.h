#pragma once
// The command hand-over's reading side: the command file taken away and read, and the command
// clients, the presentation clients a running sender keeps for the actions handed to it, one per
// receiver address and apart from the client the user drives through the window.
//
// Command clients never report to the main window: their events go to a sink of their own that
// only logs them, so a command client's presentation or media stop leaves the bar alone, and the
// window's own client keeps reporting as before.
//
// The hand-over's own thread only (CommandHandOver): the clients' calls block it while they wait
// for a receiver, and nothing of the window runs inside those waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Logger;
class QZSClient;

namespace beamora::sender {

// A line of the command file longer than this refuses the whole file (nothing is done).
inline constexpr size_t kMostCommandLineBytes = 4096;
// More command clients are not made: a new address beyond them is refused.
inline constexpr size_t kMostCommandClients = 16;
// A presentation is refused when this many command clients present or are paused.
inline constexpr int kMostPresentingCommandClients = 4;
// How long a command client's connect to a receiver may take.
inline constexpr int kCommandConnectSeconds = 10;
// How long a command client still busy with its last request is waited for before the next
// call: a call made while it is busy would be dropped without a word.
inline constexpr uint32_t kCommandIdleWaitMs = 5000;

// Takes the command file at path out of the writer's way (renamed to a name of this process in
// the same folder), reads it and deletes it, so that an action is performed once however many
// read requests follow. nullopt when there is no file, it is not a regular file, or a line of it
// is longer than kMostCommandLineBytes (it is deleted all the same).
std::optional<std::string> TakeCommandFile(const std::string& path);

// The values of a command file, taken strictly in order: each call consumes the next line and
// returns what follows the first occurrence of key in it; empty when the key is not in the
// line, or when no line is left.
class CommandFileLines {
 public:
  explicit CommandFileLines(std::string_view text);
  std::string Next(std::string_view key);

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

// The command clients, owned, searched by the dotted text of their receiver address.
class CommandClients {
 public:
  // Makes a new, unconnected client. A CKVQZSClientEx among them gets a logging sink this object
  // owns as its owner.
  using Factory = std::function<std::unique_ptr<QZSClient>()>;

  CommandClients();  // real clients
  explicit CommandClients(Factory factory);
  ~CommandClients();
  CommandClients(const CommandClients&) = delete;
  CommandClients& operator=(const CommandClients&) = delete;

  // Index of the client whose address is exactly addressText; -1 when there is none.
  int Find(std::string_view addressText) const;
  // What Create made of an address.
  enum class Made { kFound, kConnected, kNoAddress, kTooMany, kUnreachable };
  // Index of the client for addressText, connected to the receiver (its record read) when it is
  // new; -1 when the text is no address, the connect failed (the client is dropped) or
  // kMostCommandClients exist already. *made (when given) tells which.
  int Create(const std::string& addressText, Made* made = nullptr);

  size_t size() const { return clients_.size(); }
  QZSClient& at(size_t index) { return *clients_[index].client; }
  // The receiver takes an empty login code: its record marks the code optional (byte 81) or
  // has the client send the built-in code (byte 97).
  bool CodeOptional(size_t index) const { return clients_[index].codeOptional; }
  // The network-order address of client index.
  uint32_t Address(size_t index) const { return clients_[index].address; }

 private:
  class LoggingSink;
  struct Entry {
    std::string addressText;
    uint32_t address = 0;
    bool codeOptional = false;
    std::unique_ptr<LoggingSink> sink;  // outlives the client that reports to it
    std::unique_ptr<QZSClient> client;
    Entry();
    Entry(Entry&&) noexcept;
    ~Entry();
  };

  Factory factory_;
  std::vector<Entry> clients_;
};

// What became of one action: carried out, or not with the reason the person is told.
struct CommandOutcome {
  // The action was the exit: everything is stopped and the window's exit is due.
  bool exit = false;
  // The string-table text of why the action was not carried out; 0 when it was (or when there
  // was no action to carry out). Its "%s" stands for `about`.
  unsigned whyNot = 0;
  std::string about;  // the receiver's address or the file the reason names
};

// The reasons an action is not carried out (string-table texts; "%s" is the address or file).
enum CommandRefusal : unsigned {
  kCommandNotDoneText = 65457,  // the heading the reason follows
  kCommandBadAddressText = 65458,
  kCommandBadCodeText = 65459,
  kCommandBadPositionText = 65460,
  kCommandUnreachableText = 65461,
  kCommandLoginRefusedText = 65462,
  kCommandNeedsCodeText = 65463,
  kCommandFourPresentText = 65464,
  kCommandFilePlaysText = 65465,
  kCommandNoFileText = 65466,
  kCommandNotCarriedOutText = 65467,
  kCommandNothingStartedText = 65468,
  kCommandTooManyText = 65469,
};

// Performs the action of one command file with the command clients and writes each step and its
// outcome to log (when given; login codes never). userName is the desktop user's name for a
// login without "Name=".
class CommandRunner {
 public:
  CommandRunner(CommandClients& clients, std::string userName, Logger* log)
      : clients_(clients), userName_(std::move(userName)), log_(log) {}

  CommandOutcome Run(std::string_view fileText);

 private:
  CommandOutcome Login(CommandFileLines& lines);
  CommandOutcome Presentation(CommandFileLines& lines);
  CommandOutcome Video(CommandFileLines& lines);
  CommandOutcome Stop(CommandFileLines& lines);
  CommandOutcome Pause(CommandFileLines& lines);
  CommandOutcome StopAll();
  // The client for address logged in with user and code (the desktop user when user is empty):
  // its index, or -1 with *why set when the connect or the login failed or an empty code is not
  // taken.
  int LoggedIn(const std::string& address, const std::string& user, const std::string& code,
               CommandOutcome* why);
  // Waits until the client takes calls again (a call while it is busy would be dropped).
  bool Idle(QZSClient& client);
  // Writes "<action> <about>: <what>" to the log; returns outcome.
  CommandOutcome Done(const std::string& what, CommandOutcome outcome = {});
  void Step(const std::string& what);

  CommandClients& clients_;
  std::string userName_;
  Logger* log_;
  std::string action_;  // the action and its address, for the log
};
// The desktop user's name as the hand-over logs in with it: at most 63 bytes, cut at a whole
// UTF-8 character.
std::string CommandUserName();

}  // namespace beamora::sender
