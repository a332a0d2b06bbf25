#pragma once
// The folders the system works in and the two file-system operations it needs to write there
// safely. The program never changes its current folder; every path is resolved from these.
// Paths are UTF-8 byte strings. Results that can fail return 0 or a Win32 error number
// (beamora/base/SystemError.h).

#include <sys/types.h>

#include <string>
#include <string_view>

namespace beamora::base {

// The folder holding the running program (the folder of /proc/self/exe). Empty when it cannot
// be read.
std::string ProgramFolder();
// The program's library folder: <program folder>/../lib, without the "..". Libraries are loaded
// from here only (SharedLibrary).
std::string ProgramLibFolder();

// The local application-data folder: $XDG_DATA_HOME when it holds an absolute path, else
// $HOME/.local/share (the home folder from the password database when HOME is unset). Not
// created here.
std::string LocalAppDataFolder();

// The user's desktop folder as the desktop names it ("$HOME/Schreibtisch" on a German desktop):
// XDG_DESKTOP_DIR of the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, ~/.config when that is
// unset or relative), read as xdg-user-dirs writes it: a double-quoted "$HOME/..." or absolute
// path, '\' taking the next character as it is; $HOME is the only thing expanded, nothing of the
// file is run. Without an entry there, $XDG_DESKTOP_DIR of the environment when absolute, else
// <home>/Desktop. Empty when the user has none: the entry names the home folder itself, which is
// how a desktop turns its desktop folder off. Whether the folder exists is not checked.
std::string UserDesktopFolder();

// The per-user runtime folder for sockets and locks: $XDG_RUNTIME_DIR when it holds an absolute
// path, else <temporary folder>/beamora-runtime-<uid> ($TMPDIR when absolute, else /tmp),
// created with mode 0700 and closed to others when it is not.
//
// The temporary folder is shared: when another user (or anything else) got that name first,
// the runtime folder is a private one of this user instead (beamora-runtime-<uid>.XXXXXX made
// like mkdtemp, 0700), said once per process on standard error. Its name is kept in the user's
// data folder (beamora/runtime-folder-<host>), under a lock, so every process of this user on
// this machine takes the same one and the single-instance mutex and the window registry still
// meet. Empty, with *why (when given) saying why, only when no folder can be had at all.
std::string RuntimeFolder(std::string* why = nullptr);

// Creates path and every missing parent with exactly the given mode; folders that already exist
// are left as they are. 0 on success, else the Win32 number (kErrorPathNotFound, ...).
int CreateFolderTree(const std::string& path, mode_t mode = 0700);

// Whether a replaced file is flushed to disk before it takes the old one's place.
enum class FileFlush {
  kToDisk,  // the new file survives a crash right after the call
  kNone,    // a message read moments later: a crash may leave the old file or an empty one
};

// Replaces path with contents so that a reader sees either the old file or the whole new one:
// writes a temporary file (<name>.tmp-XXXXXX) in the same folder, sets mode, flushes it to disk
// (unless told not to), then renames it over path. When path is a symbolic link, the file it
// leads to is replaced (in that file's folder) and the link stays. The temporary file is
// flock'd while it exists, so RemoveStaleTemporaries can tell a live writer's file from a
// crashed one's. On failure path is untouched and no temporary file is left. 0 or a Win32
// number.
int ReplaceFileAtomically(const std::string& path, std::string_view contents, mode_t mode = 0600,
                          FileFlush flush = FileFlush::kToDisk);

// The file a path leads to: path itself, or, when it is a symbolic link, the end of its chain
// of links (relative links taken from their own folder), which need not exist yet. Gives path
// itself when the chain is longer than the system allows (the later open then fails).
std::string ResolveFileLink(const std::string& path);

// Removes what a ReplaceFileAtomically of path left when its process was killed mid-write:
// regular files of this user named exactly <name>.tmp-XXXXXX (six letters or digits) in the
// folder of the file path leads to, that no live writer holds. Nothing else in the folder is
// touched. The number of files removed.
int RemoveStaleTemporaries(const std::string& path);

}  // namespace beamora::base
