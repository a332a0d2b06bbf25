#pragma once
// The command hand-over's reading side: the command file taken away and read, and the command
// clients, the presentation clients a running sender keeps for the actions handed to it, one per
// receiver address and apart from the client the user drives through the window.
//
// Command clients never report to the main window: their events go to a sink of their own that
// only logs them, so a command client's presentation or media stop leaves the bar alone, and the
// window's own client keeps reporting as before.
//
// GUI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Runs a blocking client call; the window's runs it on a worker while it pumps messages.
  using Blocking = std::function<void(const std::function<void()>&)>;

  CommandClients();  // real clients, pumped calls
  CommandClients(Factory factory, Blocking blocking);
  ~CommandClients();
  CommandClients(const CommandClients&) = delete;
  CommandClients& operator=(const CommandClients&) = delete;

  // Index of the client whose address is exactly addressText; -1 when there is none.
  int Find(std::string_view addressText) const;
  // Index of the client for addressText, connected to the receiver (its record read) when it is
  // new; -1 when the text is no address, the connect failed (the client is dropped) or
  // kMostCommandClients exist already.
  int Create(const std::string& addressText);

  size_t size() const { return clients_.size(); }
  QZSClient& at(size_t index) { return *clients_[index].client; }
  // The receiver takes an empty login code: its record marks the code optional (byte 81) or
  // has the client send the built-in code (byte 97).
  bool CodeOptional(size_t index) const { return clients_[index].codeOptional; }
  // The network-order address of client index.
  uint32_t Address(size_t index) const { return clients_[index].address; }
  void RunBlocking(const std::function<void()>& work) { blocking_(work); }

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
  Blocking blocking_;
  std::vector<Entry> clients_;
};

// Performs the action of one command file with the command clients. userName is the desktop
// user's name for a login without "Name="; exitProgram is the window's orderly exit, run after
// "Exit" stopped everything.
class CommandRunner {
 public:
  CommandRunner(CommandClients& clients, std::string userName, std::function<void()> exitProgram)
      : clients_(clients), userName_(std::move(userName)), exit_(std::move(exitProgram)) {}

  void Run(std::string_view fileText);

 private:
  void Login(CommandFileLines& lines);
  void Presentation(CommandFileLines& lines);
  void Video(CommandFileLines& lines);
  void Stop(CommandFileLines& lines);
  void Pause(CommandFileLines& lines);
  void StopAll();
  // The client for address logged in with user and code (the desktop user when user is empty):
  // its index, or -1 when the connect or the login failed or an empty code is not taken.
  int LoggedIn(const std::string& address, const std::string& user, const std::string& code);

  CommandClients& clients_;
  std::string userName_;
  std::function<void()> exit_;
};

// The desktop user's name as the hand-over logs in with it: at most 63 bytes, cut at a whole
// UTF-8 character.
std::string CommandUserName();

}  // namespace beamora::sender
