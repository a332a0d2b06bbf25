#pragma once
// The per-user registry (what the system reads and writes under HKEY_CURRENT_USER), kept in one
// file with the rules the system relies on: key paths ("SOFTWARE\Korva", '\' between names) and
// value names compare without regard to letter case and keep the spelling of their first
// writer; opening a key fails when it does not exist while creating makes it and its parents;
// a value holds a type and raw bytes (strings as UTF-16LE with their terminator, as written),
// and a query names its byte capacity.
//
// The file is <LocalAppDataFolder>/beamora/HKCU.reg, UTF-8 text, replaced atomically on every
// change (mode 0600 in a 0700 folder) under an advisory lock, so writers in several processes
// never lose each other's values. A file that cannot be parsed is never overwritten: every
// operation answers kErrorBadDb until it is repaired or removed.
//
// Results are 0 or a Win32 number (beamora/base/SystemError.h): kErrorFileNotFound for a
// missing key or value, kErrorMoreData when the capacity is too small, kErrorInvalidParameter
// for a malformed name, kErrorBadDb for a corrupt file, file-system numbers for I/O failures.

#include <cstdint>
#include <string>
#include <string_view>

namespace beamora::base {

inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// Largest value the store keeps; the file is read whole on every call.
inline constexpr uint32_t kMaxRegistryValueBytes = 1024 * 1024;

// The store's file under the current XDG data folder (read afresh on every call).
std::string RegistryStoreFile();

// An open key of the per-user registry: a checked path, no open file. Copyable; any thread.
class RegistryKey {
 public:
  RegistryKey() = default;

  // Opens an existing key (a key exists when it or a key below it was created). A path is
  // names separated by single '\' (a leading or trailing '\' or an empty name is malformed).
  static int Open(std::wstring_view path, RegistryKey* key);
  // Opens the key, creating it first when needed; *created (when given) tells which.
  static int Create(std::wstring_view path, RegistryKey* key, bool* created = nullptr);

  bool IsOpen() const { return !path_.empty(); }
  const std::wstring& path() const { return path_; }

  // RegQueryValueEx: *type (when given) receives the type; with data null *size receives the
  // length; else *size is the capacity in bytes and receives the length, and a value longer
  // than the capacity gives kErrorMoreData (data untouched). An empty name is the default value.
  int QueryValue(std::wstring_view name, uint32_t* type, void* data, uint32_t* size) const;
  // Stores the bytes as given (no terminator is added). kErrorInvalidParameter beyond
  // kMaxRegistryValueBytes.
  int SetValue(std::wstring_view name, uint32_t type, const void* data, uint32_t size);
  int DeleteValue(std::wstring_view name);

  // Text as UTF-16LE with its terminating NUL (2 x (characters + 1) bytes).
  int SetString(std::wstring_view name, std::wstring_view text, uint32_t type = kRegSz);
  int SetDword(std::wstring_view name, uint32_t value);

 private:
  explicit RegistryKey(std::wstring path) : path_(std::move(path)) {}
  std::wstring path_;
};

}  // namespace beamora::base
