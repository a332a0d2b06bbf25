/*
 * Emulates a per-user registry held in one text file, with keys, typed values, case-insensitive
 * names and enumeration. Each public RegistryKey call first checks its names, then goes through
 * Read, which locks and loads the store, or through Update, which also creates the folder, applies
 * a change and atomically rewrites the file only when the change asks for it. The store is a flat
 * list of key records with full paths, and a key also exists when any record lies below it. Parse
 * and Serialize convert between that list and the text layout, and a file that fails to parse is
 * renamed aside so the store starts empty.
 */
#include "beamora/base/RegistryStore.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "beamora/base/ParseInt.h"
#include "beamora/base/Paths.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"

namespace beamora::base {
namespace {

// File layout (one record a line, UTF-8):
//   ; comment
//   [SOFTWARE\Korva]                     a key, its full path
//   "Name"="text"                        REG_SZ whose bytes are exactly this text + NUL
//   "Name"=dword:0000002a                REG_DWORD of four bytes
//   "Name"=hex(7):41,00,00,00            any other type or shape, byte for byte
// In quoted names and texts '\\', '"', '\n' and '\r' are escaped with a backslash.
constexpr char kHeader[] = "; Beamora per-user registry (HKEY_CURRENT_USER)";

// data holds the raw bytes; for REG_SZ that is UTF-16LE text followed by a two-byte NUL.
struct Value {
  std::wstring name;
  uint32_t type = kRegNone;
  std::string data;
};
// path is the full path from the root, such as SOFTWARE\Korva; values keep the order in which they
// were added or read.
struct Key {
  std::wstring path;
  std::vector<Value> values;
};
// Key paths stay unique under SameName: Parse merges repeated sections, and every caller that adds
// a record checks first.
struct Store {
  std::vector<Key> keys;
};

// Windows compares key and value names by their upper-case forms, beyond ASCII too.
wchar_t Upper(wchar_t c) {
  // Built once; if the C.UTF-8 locale cannot be created, non-ASCII characters are compared
  // unchanged, that is, case-sensitively.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  return utf8 ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), utf8)) : c;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Below `parent` (a descendant path).
bool IsBelow(std::wstring_view path, std::wstring_view parent) {
  // Requires at least one character after the separator, so "A\B" is below "a", but "A" and "AB"
  // are not.
  return path.size() > parent.size() + 1 && path[parent.size()] == L'\\' &&
         SameName(path.substr(0, parent.size()), parent);
}

// The name as the store keeps it: a surrogate pair held in two wchar_t becomes the one character
// it encodes (as it reads back from the file). Nullopt for text that is not valid Unicode: it
// could never be found again once written.
std::optional<std::wstring> CheckedName(std::wstring_view name) {
  std::wstring out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const uint32_t c = static_cast<uint32_t>(name[i]);
    // Rejects values beyond U+10FFFF and lone low surrogates; a high surrogate must be followed by
    // a low one.
    if (c > 0x10FFFF || (c >= 0xDC00 && c <= 0xDFFF)) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      const uint32_t low = i + 1 < name.size() ? static_cast<uint32_t>(name[i + 1]) : 0;
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
  }
  return out;
}

bool ValidPath(std::wstring_view path) {
  // Rejects empty segments (a leading, trailing or doubled separator) and NUL, line breaks and
  // ']', which the one-line [path] record cannot hold.
  if (path.empty() || path.front() == L'\\' || path.back() == L'\\') return false;
  if (path.find(L"\\\\") != std::wstring_view::npos) return false;
  for (wchar_t c : path) {
    if (c == L'\0' || c == L'\n' || c == L'\r' || c == L']') return false;
  }
  return true;
}

Key* FindKey(Store& store, std::wstring_view path) {
  for (Key& key : store.keys) {
    if (SameName(key.path, path)) return &key;
  }
  return nullptr;
}

// A key with no record of its own still exists when any record lies below it, so creating A\B\C
// makes A and A\B exist too.
bool KeyExists(const Store& store, std::wstring_view path) {
  for (const Key& key : store.keys) {
    if (SameName(key.path, path) || IsBelow(key.path, path)) return true;
  }
  return false;
}

Value* FindValue(Key& key, std::wstring_view name) {
  for (Value& value : key.values) {
    if (SameName(value.name, name)) return &value;
  }
  return nullptr;
}

// --- text form ---

std::string Quote(std::wstring_view text) {
  std::string out = "\"";
  // The escaped characters are ASCII, and UTF-8 multi-byte sequences never contain such bytes, so
  // those sequences pass through unchanged.
  for (char c : WideToUtf8(text)) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Reads a quoted text at line[*pos]; advances past the closing quote.
std::optional<std::wstring> Unquote(std::string_view line, size_t* pos) {
  if (*pos >= line.size() || line[*pos] != '"') return std::nullopt;
  std::string out;
  for (size_t i = *pos + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      *pos = i + 1;
      return Utf8ToWide(out);
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the end of the line leaves the text unterminated and fails like a missing
    // closing quote.
    if (++i >= line.size()) break;
    switch (line[i]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        // Only the four escapes that Quote writes are accepted.
        return std::nullopt;
    }
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A type or a DWORD: at most 8 hex digits.
std::optional<uint32_t> HexField(std::string_view text) {
  // Caps the text at 8 characters before parsing, so a ninth digit fails even when leading zeros
  // would keep the value in range.
  if (text.size() > 8) return std::nullopt;
  return ParseInt<uint32_t>(text, 0, UINT32_MAX, IntRadix::kHexadecimal);
}

std::optional<std::string> HexBytes(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  // Expects two hex digits per byte, separated by single commas: "41,00" gives bytes 0x41 0x00,
  // while a trailing comma or a lone digit fails. An empty text gives zero bytes.
  for (size_t i = 0;; i += 3) {
    if (i + 2 > text.size()) return std::nullopt;
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    if (i + 2 == text.size()) return out;
    if (text[i + 2] != ',') return std::nullopt;
  }
}

// The quoted form is used only when it gives back exactly the stored bytes.
bool FitsQuotedText(const Value& value, std::wstring* text) {
  // Only REG_SZ data of even size that ends in two NUL bytes qualifies; for example, bytes 41 00
  // 42 00 00 00 leave the body "AB".
  if (value.type != kRegSz || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
  const std::string_view body(value.data.data(), value.data.size() - 2);
  if (value.data.compare(value.data.size() - 2, 2, std::string("\0\0", 2)) != 0) return false;
  *text = Utf16LeToWide(body);
  if (text->find(L'\0') != std::wstring::npos) return false;
  // Each round trip must give back its input: the UTF-16 body, and the text through UTF-8 with no
  // NUL. Anything else, such as unpaired surrogates, is written in the hex form.
  return WideToUtf16Le(*text) == body && WideToUtf8(*text).find('\0') == std::string::npos &&
         Utf8ToWide(WideToUtf8(*text)) == *text;
}

std::string Serialize(const Store& store) {
  std::string out = std::string(kHeader) + "\n";
  for (const Key& key : store.keys) {
    out += "\n[" + WideToUtf8(key.path) + "]\n";
    for (const Value& value : key.values) {
      out += Quote(value.name) + "=";
      std::wstring text;
      char buf[32];
      if (FitsQuotedText(value, &text)) {
        out += Quote(text);
      } else if (value.type == kRegDword && value.data.size() == 4) {
        uint32_t v;
        memcpy(&v, value.data.data(), 4);
        snprintf(buf, sizeof buf, "dword:%08x", v);
        out += buf;
      } else {
        // The type is written in hex, then each byte as two lower-case digits separated by commas;
        // type 7 with bytes 41 00 gives hex(7):41,00.
        snprintf(buf, sizeof buf, "hex(%x):", value.type);
        out += buf;
        for (size_t i = 0; i < value.data.size(); ++i) {
          snprintf(buf, sizeof buf, i ? ",%02x" : "%02x",
                   static_cast<unsigned>(static_cast<unsigned char>(value.data[i])));
          out += buf;
        }
      }
      out += "\n";
    }
  }
  return out;
}

bool ParseValueLine(std::string_view line, Value* value) {
  size_t pos = 0;
  std::optional<std::wstring> name = Unquote(line, &pos);
  // A value line is a quoted name, '=', and then exactly one of the three data forms; any other
  // line makes the whole file unreadable.
  if (!name || pos >= line.size() || line[pos] != '=') return false;
  value->name = std::move(*name);
  const std::string_view rest = line.substr(pos + 1);
  if (!rest.empty() && rest.front() == '"') {
    size_t p = 0;
    std::optional<std::wstring> text = Unquote(rest, &p);
    // The closing quote must end the line, so any trailing text is rejected.
    if (!text || p != rest.size()) return false;
    value->type = kRegSz;
    value->data = WideToUtf16Le(*text) + std::string("\0\0", 2);
    return true;
  }
  if (rest.starts_with("dword:")) {
    std::optional<uint32_t> v = HexField(rest.substr(6));
    // "dword:" followed by exactly 8 hex digits is 14 characters, so a short form such as dword:2a
    // is rejected.
    if (!v || rest.size() != 14) return false;
    value->type = kRegDword;
    // Stores the integer's bytes in host order, which matches how Serialize reads them.
    value->data.assign(reinterpret_cast<const char*>(&*v), 4);
    return true;
  }
  if (rest.starts_with("hex(")) {
    const size_t close = rest.find("):");
    if (close == std::string_view::npos) return false;
    std::optional<uint32_t> type = HexField(rest.substr(4, close - 4));
    std::optional<std::string> bytes = HexBytes(rest.substr(close + 2));
    // Applies the same size limit as SetValue, so the file cannot hold a value the API would
    // refuse.
    if (!type || !bytes || bytes->size() > kMaxRegistryValueBytes) return false;
    value->type = *type;
    value->data = std::move(*bytes);
    return true;
  }
  return false;
}

// 0 with the parsed store (empty when the file does not exist), or kErrorBadDb.
int Parse(std::string_view text, Store* store) {
  // Lines split on '\n', with one trailing '\r' dropped; blank lines and lines starting with ';'
  // are skipped.
  Key* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return kErrorBadDb;
      const std::wstring path = Utf8ToWide(line.substr(1, line.size() - 2));
      if (!ValidPath(path)) return kErrorBadDb;
      // A repeated section reopens the existing key, and a repeated value name later replaces the
      // earlier one, which keeps paths and names unique.
      current = FindKey(*store, path);
      if (!current) current = &store->keys.emplace_back(Key{path, {}});
      continue;
    }
    Value value;
    // A value line before any section fails the same way as a malformed one.
    if (!current || !ParseValueLine(line, &value)) return kErrorBadDb;
    if (Value* old = FindValue(*current, value.name)) {
      *old = std::move(value);
    } else {
      current->values.push_back(std::move(value));
    }
  }
  return 0;
}

// Holds the store's lock for one call: an advisory lock on a file beside the store (the store
// itself is replaced by rename, so it cannot carry the lock).
class StoreLock {
 public:
  explicit StoreLock(const std::string& file) {
    // O_CREAT leaves the lock file in place beside the store; held() reports false when it cannot
    // be opened.
    fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // Closing the descriptor releases the flock.
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Moves a corrupt store out of the way under a name with the time it was found, never over an
// existing file. 0 once moved.
int SetAside(const std::string& file) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = file + ".corrupt-" + stamp;
  // Tries the stamped name, then -2 up to -999; RENAME_NOREPLACE fails with EEXIST on a name that
  // is taken, and any other error ends the search.
  for (int n = 1; n < 1000; ++n) {
    const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      fprintf(stderr, "beamora: registry store %s could not be read; kept as %s, starting empty\n",
              file.c_str(), target.c_str());
      return 0;
    }
    if (errno != EEXIST) break;
  }
  const int err = LastSystemError(ErrorDomain::kFile);
  fprintf(stderr, "beamora: registry store %s could not be read nor set aside (error %d)\n",
          file.c_str(), err);
  return err;
}

// Called under the store's lock. A corrupt file is set aside and the store starts empty.
int Load(const std::string& file, Store* store) {
  std::ifstream in(file, std::ios::binary);
  // A missing file is an empty store, not an error.
  if (!in) return errno == ENOENT ? 0 : LastSystemError(ErrorDomain::kFile);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  if (Parse(text.str(), store) == 0) return 0;
  *store = Store{};
  // When the file cannot be moved aside, kErrorBadDb is returned, so Update stops before it would
  // overwrite the unreadable file.
  return SetAside(file) == 0 ? 0 : kErrorBadDb;
}

// Runs change on the loaded store under the lock and writes the result back when it asks to.
template <typename Change>
int Update(Change change) {
  // change returns 0 or an error and sets *write only when it altered the store; an error skips
  // the write, and the lock is held until the replacement is done.
  const std::string file = RegistryStoreFile();
  if (file.empty()) return kErrorPathNotFound;
  const size_t slash = file.find_last_of('/');
  // The folder must exist before the lock file, which lives in it, can be created.
  if (int err = CreateFolderTree(file.substr(0, slash), 0700)) return err;
  StoreLock lock(file);
  if (!lock.held()) return LastSystemError(ErrorDomain::kFile);
  Store store;
  if (int err = Load(file, &store)) return err;
  bool write = false;
  if (int err = change(store, &write)) return err;
  return write ? ReplaceFileAtomically(file, Serialize(store), 0600) : 0;
}

template <typename Look>
int Read(Look look) {
  const std::string file = RegistryStoreFile();
  if (file.empty()) return kErrorFileNotFound;
  Store store;
  struct stat st {};
  // When stat fails, the store is read as empty, without taking the lock or creating the lock
  // file.
  if (stat(file.c_str(), &st) != 0) return look(store);
  StoreLock lock(file);
  if (int err = Load(file, &store)) return err;
  return look(store);
}

// The checked form of a value name, or nullopt.
std::optional<std::wstring> ValueName(std::wstring_view name) {
  // NUL passes CheckedName, so it is refused here for value names; ValidPath already refuses it in
  // key paths.
  if (name.find(L'\0') != std::wstring_view::npos) return std::nullopt;
  return CheckedName(name);
}

// The checked form of a key path, or nullopt.
std::optional<std::wstring> KeyPath(std::wstring_view path) {
  std::optional<std::wstring> checked = CheckedName(path);
  if (!checked || !ValidPath(*checked)) return std::nullopt;
  return checked;
}

// The first name of each direct subkey of path, in the order of the store.
std::vector<std::wstring> Subkeys(const Store& store, std::wstring_view path) {
  std::vector<std::wstring> names;
  for (const Key& key : store.keys) {
    if (!IsBelow(key.path, path)) continue;
    // Keeps only the first segment after parent; with parent A and keys A\B\C then A\b, the result
    // is the single name B, spelled as first seen.
    std::wstring_view rest = std::wstring_view(key.path).substr(path.size() + 1);
    rest = rest.substr(0, rest.find(L'\\'));
    bool seen = false;
    for (const std::wstring& name : names) seen = seen || SameName(name, rest);
    if (!seen) names.emplace_back(rest);
  }
  return names;
}

// Removes the subkey (and with tree everything below it) of parent.
int RemoveKey(Store& store, const std::wstring& parent, std::wstring_view name, bool tree) {
  std::optional<std::wstring> checked = CheckedName(name);
  if (!checked || !ValidPath(*checked)) return kErrorInvalidParameter;
  // name may hold several segments, so "B\C" under A removes A\B\C.
  const std::wstring path = parent + L"\\" + *checked;
  if (!KeyExists(store, path)) return kErrorFileNotFound;
  bool has_subkeys = false;
  // Any record below path counts as a subkey, whether or not the subkey has a record of its own.
  for (const Key& key : store.keys) has_subkeys = has_subkeys || IsBelow(key.path, path);
  if (has_subkeys && !tree) return kErrorAccessDenied;
  // The parent keeps existing once its last subkey is gone.
  if (!FindKey(store, parent)) store.keys.push_back(Key{parent, {}});
  // Matches ignore case, so the key and every descendant record go, whatever case they were stored
  // in.
  std::erase_if(store.keys, [&](const Key& key) {
    return SameName(key.path, path) || IsBelow(key.path, path);
  });
  return 0;
}

}  // namespace

std::string RegistryStoreFile() {
  const std::string data = LocalAppDataFolder();
  // Empty when LocalAppDataFolder gives nothing; Update then returns kErrorPathNotFound and Read
  // returns kErrorFileNotFound.
  return data.empty() ? std::string() : data + "/beamora/HKCU.reg";
}

int RegistryKey::Open(std::wstring_view given, RegistryKey* key) {
  const std::optional<std::wstring> path = KeyPath(given);
  if (!path) return kErrorInvalidParameter;
  // Open only checks existence through the read path; the handle keeps the checked path, not the
  // given text.
  return Read([&](Store& store) {
    if (!KeyExists(store, *path)) return kErrorFileNotFound;
    *key = RegistryKey(*path);
    return 0;
  });
}

int RegistryKey::Create(std::wstring_view given, RegistryKey* key, bool* created) {
  const std::optional<std::wstring> path = KeyPath(given);
  if (!path) return kErrorInvalidParameter;
  bool made = false;
  // A key that already exists, with or without its own record, is left alone and nothing is
  // written; made reports whether a record was added.
  const int err = Update([&](Store& store, bool* write) {
    if (!KeyExists(store, *path)) {
      store.keys.push_back(Key{*path, {}});
      made = *write = true;
    }
    return 0;
  });
  if (err) return err;
  if (created) *created = made;
  *key = RegistryKey(*path);
  return 0;
}

int RegistryKey::QueryValue(std::wstring_view given, uint32_t* type, void* data,
                            uint32_t* size) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  const std::optional<std::wstring> name = ValueName(given);
  // data without size is refused; type, size or both may be queried without a buffer.
  if (!name || (data && !size)) return kErrorInvalidParameter;
  return Read([&](Store& store) {
    Key* key = FindKey(store, path_);
    Value* value = key ? FindValue(*key, *name) : nullptr;
    if (!value) return kErrorFileNotFound;
    if (type) *type = value->type;
    const uint32_t length = static_cast<uint32_t>(value->data.size());
    int err = 0;
    // A buffer that is too small gets kErrorMoreData and no bytes, while *size still reports the
    // full length: a 6-byte value with *size 4 returns kErrorMoreData and sets *size to 6.
    if (data && *size < length) {
      err = kErrorMoreData;
    } else if (data) {
      memcpy(data, value->data.data(), length);
    }
    if (size) *size = length;
    return err;
  });
}

int RegistryKey::SetValue(std::wstring_view given, uint32_t type, const void* data, uint32_t size) {
  if (!IsOpen()) return kErrorInvalidHandle;
  const std::optional<std::wstring> name = ValueName(given);
  // A zero size may come with null data and gives an empty value; sizes above
  // kMaxRegistryValueBytes are refused, as Parse would refuse them on reading back.
  if (!name || size > kMaxRegistryValueBytes || (size && !data)) return kErrorInvalidParameter;
  return Update([&](Store& store, bool* write) {
    Key* key = FindKey(store, path_);
    if (!key) {
      // A key that exists only through its subkeys gets its own record now.
      if (!KeyExists(store, path_)) return kErrorFileNotFound;
      key = &store.keys.emplace_back(Key{path_, {}});
    }
    Value* value = FindValue(*key, *name);
    // A new value is appended, so it is listed last; an existing one keeps its place and the
    // spelling of its name.
    if (!value) value = &key->values.emplace_back(Value{*name, kRegNone, {}});
    value->type = type;
    value->data.assign(static_cast<const char*>(data), size);
    *write = true;
    return 0;
  });
}

int RegistryKey::DeleteValue(std::wstring_view given) {
  if (!IsOpen()) return kErrorInvalidHandle;
  const std::optional<std::wstring> name = ValueName(given);
  if (!name) return kErrorInvalidParameter;
  return Update([&](Store& store, bool* write) {
    Key* key = FindKey(store, path_);
    if (!key) return kErrorFileNotFound;
    // Names are unique within a key, so removing the first case-insensitive match removes the
    // value.
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (SameName(it->name, *name)) {
        key->values.erase(it);
        *write = true;
        return 0;
      }
    }
    return kErrorFileNotFound;
  });
}

int RegistryKey::SubkeyNames(std::vector<std::wstring>* names) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  return Read([&](Store& store) {
    if (!KeyExists(store, path_)) return kErrorFileNotFound;
    *names = Subkeys(store, path_);
    return 0;
  });
}

int RegistryKey::ValueNames(std::vector<std::wstring>* names) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  return Read([&](Store& store) {
    if (!KeyExists(store, path_)) return kErrorFileNotFound;
    names->clear();
    if (Key* key = FindKey(store, path_)) {
      for (const Value& value : key->values) names->push_back(value.name);
    }
    return 0;
  });
}

int RegistryKey::EnumKey(uint32_t index, std::wstring* name) const {
  std::vector<std::wstring> names;
  // Each call reloads the store and rebuilds the list, so indices follow the store's current
  // order.
  if (int err = SubkeyNames(&names)) return err;
  if (index >= names.size()) return kErrorNoMoreItems;
  *name = names[index];
  return 0;
}

int RegistryKey::EnumValue(uint32_t index, std::wstring* name, uint32_t* type) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  return Read([&](Store& store) {
    if (!KeyExists(store, path_)) return kErrorFileNotFound;
    Key* key = FindKey(store, path_);
    // A key that exists only through its subkeys has no values, so any index ends the enumeration.
    if (!key || index >= key->values.size()) return kErrorNoMoreItems;
    *name = key->values[index].name;
    if (type) *type = key->values[index].type;
    return 0;
  });
}

int RegistryKey::DeleteKey(std::wstring_view name) {
  if (!IsOpen()) return kErrorInvalidHandle;
  return Update([&](Store& store, bool* write) {
    const int err = RemoveKey(store, path_, name, false);
    *write = err == 0;
    return err;
  });
}

int RegistryKey::DeleteTree(std::wstring_view name) {
  if (!IsOpen()) return kErrorInvalidHandle;
  return Update([&](Store& store, bool* write) {
    const int err = RemoveKey(store, path_, name, true);
    *write = err == 0;
    return err;
  });
}

int RegistryKey::SetString(std::wstring_view name, std::wstring_view text, uint32_t type) {
  // Text that is not valid Unicode would come back altered.
  if (!CheckedName(text)) return kErrorInvalidParameter;
  // UTF-16LE with a two-byte NUL is the layout FitsQuotedText looks for when the type is REG_SZ.
  const std::string bytes = WideToUtf16Le(text) + std::string("\0\0", 2);
  return SetValue(name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int RegistryKey::SetDword(std::wstring_view name, uint32_t value) {
  // The four bytes go in host order, the order in which Serialize reads them for the dword form.
  return SetValue(name, kRegDword, &value, sizeof value);
}

}  // namespace beamora::base
