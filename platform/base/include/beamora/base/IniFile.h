#pragma once
// INI files with the private-profile rules the system's settings and profile files rely on:
// section and key names compare without regard to ASCII letter case, names and values are
// trimmed of blanks, a value in matching quotes loses them, a missing file or key gives the
// caller's default, and results are cut to the caller's buffer. Writing changes only the line
// it writes and replaces the file atomically, so a reader never sees half a file.
//
// Lines: "[section]", "key=value", and comments starting with ';'. A line without '=' inside a
// section is a key with an empty value. Lines before the first section are kept but never read.
// Files are UTF-8 text with LF or CR LF line ends. Every line keeps its own end (however many
// CRs precede the LF), a byte-order mark survives, and a missing final line end stays missing;
// lines a write adds end in the style of the file's first line.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace beamora::base {

// How a write that finds no file creates it. Windows' profile functions create no folder, so by
// default neither do these; a file holding keys asks for 0600 inside folders made 0700.
struct IniNewFile {
  mode_t mode = 0644;           // readable by all, like any settings file
  bool create_folders = false;  // missing folders above the file are created with mode 0700
};
inline constexpr IniNewFile kIniSecretFile{0600, true};

// A parsed INI document that keeps every line as it was, so a write leaves the rest untouched.
class IniFile {
 public:
  IniFile() = default;
  static IniFile Parse(std::string_view text);
  // nullopt when the file does not exist or cannot be read.
  static std::optional<IniFile> Load(const std::filesystem::path& file);

  // The trimmed, unquoted value of the first matching key in any section of that name.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Section names in file order (each name once, as first spelled).
  std::vector<std::string> Sections() const;
  // Key names of the section in file order (each once); empty when there is no such section.
  std::vector<std::string> Keys(std::string_view section) const;

  // Replaces the first matching key line, or appends "key=value" at the end of the first section
  // of that name (created at the end of the file when absent). False (nothing changed) when a
  // name or the value holds a line break, the key holds '=' or the section ']', or a name is
  // empty after trimming.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every matching key line of every section of that name; true when one was removed.
  bool RemoveKey(std::string_view section, std::string_view key);
  // Removes every section of that name with all its lines; true when one was removed.
  bool RemoveSection(std::string_view section);

  std::string Serialize() const;
  // Writes the document through a temporary file in the same folder and a rename. An existing
  // file keeps its mode; a new one is made as new_file says.
  bool Save(const std::filesystem::path& file, IniNewFile new_file = {}) const;

 private:
  enum class Kind { kOther, kSection, kKey };
  struct Line {
    std::string text;  // as read, without the line end
    std::string end;   // the line end as read ("\n", "\r\n", "\r\r\n", ...); empty for a last
                       // line without one
    Kind kind = Kind::kOther;
    std::string name;   // trimmed section or key name
    std::string value;  // trimmed raw value (quotes kept) of a key line
  };
  static Line ParseLine(std::string text);
  // The end of a line a write adds.
  std::string_view NewLineEnd() const;
  // Index one past the last line that belongs to the section starting at `header`.
  size_t SectionEnd(size_t header) const;

  std::vector<Line> lines_;
  bool crlf_ = false;  // the first line ends in CR LF: lines a write adds do so too
  bool bom_ = false;   // the file starts with a UTF-8 byte-order mark
};

// Copies the value of key in section of file into buffer (size bytes, terminator included) and
// returns the number of characters copied without the terminator. A missing file, section or
// key gives default_value (null: "") with its trailing blanks removed. A longer text is cut to
// size - 1 characters. A null key lists the section's key names, a null section lists the
// section names: each name is zero-terminated and the list ends with one more zero; a list that
// does not fit is cut and the result is size - 2. A null buffer or size 0 gives 0.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* buffer, uint32_t size, const std::filesystem::path& file);

// The value of key as a decimal integer: leading '+' or '-' and the digits that follow; a value
// that does not start with digits gives 0, a negative value 0, a value beyond the range the
// largest one. A missing file, section or key gives default_value (converted as it is).
unsigned int GetPrivateProfileInt(const char* section, const char* key, int default_value,
                                  const std::filesystem::path& file);

// Sets key in section to value, creating the file and the section when needed. A null value
// removes the key, a null key removes the whole section. False when section is null, a name or
// the value cannot be written as one line, or the file cannot be written. Writers in this
// process are serialised; the file is replaced atomically. A new file is made as new_file says
// (IniFile::Save); an existing file keeps its mode.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::filesystem::path& file, IniNewFile new_file = {});

}  // namespace beamora::base
