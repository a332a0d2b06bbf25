#pragma once
// The command hand-over's writing side. A second start of the sender with switches writes one
// action into the command file, <local application data>/kelto/commandline.txt, and a running
// main window reads it when told (WM_COMMAND 10291).
//
// Switches are whole argv elements and their values the elements that follow, so a path that
// happens to hold "-C" never turns into a login. The first switch of the fixed order
// -C, -P, -V, -X, -F, -A, -K that is present decides; the rest of the line is ignored.
// Text is stored as given (UTF-8), one line per value, each line ending in a single LF except
// the last, which has none: the "Plivon" program reads the file the same way.
//
// The file may hold a login code, so it is mode 0600 inside a 0700 folder and replaced whole,
// never seen half-written.

#include <ostream>
#include <string>
#include <vector>

namespace beamora::sender {

// What WriteCommandFile wrote.
enum : int {
  kCommandWritten = 1,     // one action is in the stream
  kCommandNone = -1,       // no known switch: nothing written
  kCommandLineBreak = -2,  // a value holds a line end and would break the file's lines: nothing
                           // written
};

// The start-up decision on the program's command line (argv without the program path).
enum class StartKind {
  kFirewallOnly,  // exactly "CreateFireWall": nothing else runs
  kHandOver,      // not empty and without the marker "/kelto": write the command file first
  kNormal,        // empty, or holding "/kelto"
};

// The command-line text rebuilt from the arguments: joined by single blanks, an argument that
// holds a blank or is empty put in double quotes.
std::string CommandLineText(const std::vector<std::string>& args);

StartKind DecideStart(const std::vector<std::string>& args);

// Writes the action of args into stream (see the table in the source). Returns kCommandWritten,
// kCommandNone or kCommandLineBreak.
int WriteCommandFile(std::ostream& stream, const std::vector<std::string>& args);

// <local application data>/kelto and the command file in it. Empty when the local
// application-data folder is unknown.
std::string CommandFileFolder();
std::string CommandFilePath();

// Creates the folder (0700) when missing and replaces the command file with the action of args
// (empty when there is none). Returns 0 or a Win32 error number for the file; *written (when
// given) receives WriteCommandFile's result.
int SaveCommandFile(const std::vector<std::string>& args, int* written = nullptr);

// A start that finds the sender's mutex taken but no window to tell (the sender is still
// starting) marks its command file as waiting; the sender reads a waiting file once its window
// is up. The mark is a file in the runtime folder; empty path without a runtime folder.
std::string CommandWaitingMarkPath();
// Makes (or renews) the mark: a new file put in place whole, so that whatever stands at the
// mark's path is never followed or written through (a link, a FIFO) and cannot keep the mark
// from being made. Such a thing is replaced; a folder there is removed when it is empty and set
// aside as <mark>.aside-<pid> when it is not (*setAside, when given, names what was done to it;
// empty when nothing stood there). 0 or a Win32 error number; nothing of the attempt is left on
// failure.
int MarkCommandWaiting(std::string* setAside = nullptr);
// Takes the mark away. True when there was one made since holderLockFile (the single-instance
// mutex's lock file, stamped when its holder took it) was stamped: a mark older than that was
// left for a sender that ended before its window came up, and is dropped. Only a regular file
// is a mark: anything else at the path is left where it is (the next mark replaces it).
bool TakeCommandWaitingMark(const std::string& holderLockFile);

}  // namespace beamora::sender
