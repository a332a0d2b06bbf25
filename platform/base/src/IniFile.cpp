/*
 * Reads and edits INI text while keeping every line as written: each line holds its original text,
 * its own line end and a parsed kind, name and value, so Serialize gives back unchanged lines byte
 * for byte, a byte order mark included. Lookups go line by line with ASCII case-insensitive names,
 * and the first match across all same-named sections wins. Set rewrites a key in place, or adds it
 * to the first matching section, or appends a new section. Profile-style functions on top load the
 * file afresh on each call; writers are serialised and replace the file atomically.
 */
#include "beamora/base/IniFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "beamora/base/ParseInt.h"
#include "beamora/base/Paths.h"

namespace beamora::base {
namespace {

// A CR is blank too: a stray one left inside a line must not become part of a name or value.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters are folded; every other byte, UTF-8 included, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// A value written in matching quotes is read without them, as the profile functions do.
std::string_view Unquote(std::string_view v) {
  // Mismatched or lone quotes are kept: "'a\"" and a single quote character come back unchanged.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Serialises writers of this process so two read-modify-write cycles cannot lose each other's key.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// Copies text cut to the buffer; returns the characters copied.
uint32_t CopyCut(std::string_view text, char* buffer, uint32_t size) {
  // Callers make size at least 1; "abcdef" into size 4 gives "abc" and 3.
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// Copies a list of zero-terminated names ending in one more zero; a cut list ends in two zeros
// and gives size - 2.
uint32_t CopyList(const std::vector<std::string>& names, char* buffer, uint32_t size) {
  // Size 0 never reaches here; callers return before.
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  for (const std::string& name : names) {
    // Names "ab" and "cd" into size 6: "ab\0" leaves pos 3, then 3 + 2 + 1 > 5, so room is 1, "c"
    // is copied, both last bytes are zeroed and 4 is returned.
    if (pos + name.size() + 1 > size - 1) {
      const size_t room = size - 2 - pos;  // pos <= size - 2 always holds here
      std::memcpy(buffer + pos, name.data(), room);
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(buffer + pos, name.data(), name.size());
    pos += name.size();
    buffer[pos++] = '\0';
  }
  // The closing zero of the list; an empty list gives one zero and 0.
  buffer[pos] = '\0';
  return static_cast<uint32_t>(pos);
}

}  // namespace

// Blank and ';' lines are kOther. A '[' line is a section named up to its first ']', or to the
// line end without one, with the rest ignored. Any other line is a key; with no '=' the whole line
// is its name and the value stays empty.
IniFile::Line IniFile::ParseLine(std::string text) {
  Line line;
  const std::string_view t = Trim(text);
  if (t.empty() || t.front() == ';') {
    line.kind = Kind::kOther;
  } else if (t.front() == '[') {
    const size_t close = t.find(']');
    line.kind = Kind::kSection;
    line.name = std::string(
        Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
  } else {
    const size_t eq = t.find('=');
    line.kind = Kind::kKey;
    if (eq == std::string_view::npos) {
      line.name = std::string(t);
    } else {
      line.name = std::string(Trim(t.substr(0, eq)));
      line.value = std::string(Trim(t.substr(eq + 1)));
    }
  }
  line.text = std::move(text);
  return line;
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
    ini.bom_ = true;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    // Every CR before the LF belongs to the line end and goes back out with the line.
    size_t content = end;
    while (content > start && text[content - 1] == '\r') --content;
    // The file's line-end style is taken from the first line only; a single unterminated line
    // counts as LF.
    if (ini.lines_.empty()) ini.crlf_ = content < end && !last;
    Line line = ParseLine(std::string(text.substr(start, content - start)));
    // The end keeps the line's CRs and its LF; a last line without LF keeps only its CRs, so
    // "a=1\r\nb" gives ends "\r\n" and "".
    line.end = std::string(text.substr(content, (last ? end : end + 1) - content));
    ini.lines_.push_back(std::move(line));
    // Text ending in LF leaves no empty last line behind.
    start = end + 1;
  }
  return ini;
}

std::optional<IniFile> IniFile::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Null for a file that cannot be opened or read; an empty file gives an IniFile with no lines.
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return Parse(content.str());
}

std::string_view IniFile::NewLineEnd() const { return crlf_ ? "\r\n" : "\n"; }

// Index of the next section header, or the line count when the section runs to the end.
size_t IniFile::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
  return i;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  section = Trim(section);
  key = Trim(key);
  bool inside = false;
  for (const Line& line : lines_) {
    if (line.kind == Kind::kSection) {
      inside = SameName(line.name, section);
    } else if (inside && line.kind == Kind::kKey && SameName(line.name, key)) {
      return std::string(Unquote(line.value));
    }
  }
  return std::nullopt;
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    if (line.kind != Kind::kSection) continue;
    // Repeated sections are listed once, in the spelling of their first appearance.
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameName(n, line.name); })) {
      names.push_back(line.name);
    }
  }
  return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  section = Trim(section);
  std::vector<std::string> names;
  bool inside = false;
  for (const Line& line : lines_) {
    if (line.kind == Kind::kSection) {
      inside = SameName(line.name, section);
    } else if (inside && line.kind == Kind::kKey &&
               std::none_of(names.begin(), names.end(),
                            [&](const std::string& n) { return SameName(n, line.name); })) {
      names.push_back(line.name);
    }
  }
  return names;
}

bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // Each rejected input would read back as something else: a line break splits the line, '=' in a
  // key moves the split, ']' ends a header early, and a key starting with '[' or ';' reads as a
  // section or a comment.
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
      HasLineBreak(value) || key.find('=') != std::string_view::npos ||
      section.find(']') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
    return false;
  }
  std::string text = std::string(key) + "=" + std::string(value);
  const auto added = [&](std::string line_text) {
    Line line = ParseLine(std::move(line_text));
    line.end = NewLineEnd();
    return line;
  };
  std::optional<size_t> first_section;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::kSection || !SameName(lines_[i].name, section)) continue;
    if (!first_section) first_section = i;
    const size_t end = SectionEnd(i);
    for (size_t k = i + 1; k < end; ++k) {
      // Only the first matching key is rewritten, keeping its old line end so the file's layout
      // stays.
      if (lines_[k].kind == Kind::kKey && SameName(lines_[k].name, key)) {
        std::string end = std::move(lines_[k].end);
        lines_[k] = ParseLine(std::move(text));
        lines_[k].end = std::move(end);
        return true;
      }
    }
  }
  if (first_section) {
    // After the section's last non-blank line, so a blank line before the next section stays.
    size_t at = SectionEnd(*first_section);
    while (at > *first_section + 1 && Trim(lines_[at - 1].text).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), added(std::move(text)));
    return true;
  }
  // No matching section: a header and the key are appended in the file's own line-end style.
  lines_.push_back(added("[" + std::string(section) + "]"));
  lines_.push_back(added(std::move(text)));
  return true;
}

bool IniFile::RemoveKey(std::string_view section, std::string_view key) {
  section = Trim(section);
  key = Trim(key);
  bool inside = false;
  bool removed = false;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& line : lines_) {
    // Every matching key in every matching section is removed, not only the first.
    if (line.kind == Kind::kSection) inside = SameName(line.name, section);
    if (inside && line.kind == Kind::kKey && SameName(line.name, key)) {
      removed = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  return removed;
}

bool IniFile::RemoveSection(std::string_view section) {
  section = Trim(section);
  bool inside = false;
  bool removed = false;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& line : lines_) {
    if (line.kind == Kind::kSection) {
      inside = SameName(line.name, section);
      removed = removed || inside;
    }
    // A matching header and all lines up to the next header are dropped; lines above the first
    // header always stay.
    if (!inside) kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  return removed;
}

std::string IniFile::Serialize() const {
  std::string out(bom_ ? kByteOrderMark : std::string_view());
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    out += line.text;
    out += line.end;
    // Only the last line as read may lack an LF; once another line follows it, it needs one.
    const bool last = i + 1 == lines_.size();
    // After Set appends to a file whose last line had no LF, that line gets NewLineEnd; an end of
    // bare CRs gets "\n" to make a CRLF.
    if (!last && (line.end.empty() || line.end.back() != '\n')) {
      out += line.end.empty() ? NewLineEnd() : "\n";
    }
  }
  return out;
}

bool IniFile::Save(const std::filesystem::path& file, IniNewFile new_file) const {
  struct stat st {};
  // An existing file keeps its permission bits; a new one takes new_file.mode, with folders made
  // 0700 only when create_folders asks.
  mode_t mode = new_file.mode & 07777;
  if (::stat(file.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else if (const std::filesystem::path folder = file.parent_path();
             new_file.create_folders && !folder.empty() &&
             CreateFolderTree(folder.string(), 0700) != 0) {
    return false;
  }
  return ReplaceFileAtomically(file.string(), Serialize(), mode) == 0;
}

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* buffer, uint32_t size, const std::filesystem::path& file) {
  // A null buffer or size 0 writes nothing and gives 0.
  if (buffer == nullptr || size == 0) return 0;
  const std::optional<IniFile> ini = IniFile::Load(file);
  // A null section lists the section names and a null key the key names; a missing file gives an
  // empty list.
  if (section == nullptr)
    return CopyList(ini ? ini->Sections() : std::vector<std::string>{}, buffer, size);
  if (key == nullptr)
    return CopyList(ini ? ini->Keys(section) : std::vector<std::string>{}, buffer, size);
  if (ini) {
    if (std::optional<std::string> value = ini->Get(section, key)) {
      return CopyCut(*value, buffer, size);
    }
  }
  // A null default reads as empty, and trailing blanks are stripped from it.
  std::string_view fallback = default_value ? default_value : "";
  while (!fallback.empty() && IsBlank(fallback.back())) fallback.remove_suffix(1);
  return CopyCut(fallback, buffer, size);
}

unsigned int GetPrivateProfileInt(const char* section, const char* key, int default_value,
                                  const std::filesystem::path& file) {
  if (section == nullptr || key == nullptr) return static_cast<unsigned int>(default_value);
  const std::optional<IniFile> ini = IniFile::Load(file);
  const std::optional<std::string> value = ini ? ini->Get(section, key) : std::nullopt;
  if (!value) return static_cast<unsigned int>(default_value);
  std::string_view v = *value;
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // The digits at the start count; a number beyond the range reads as the largest one.
  const ParsedInt<unsigned int> n = ParseIntPrefix<unsigned int>(v, 0, UINT_MAX);
  // So "-5" gives 0 instead of wrapping, "12abc" gives 12, and text without leading digits gives
  // 0.
  if (negative || n.status == ParseIntStatus::kNoNumber) return 0;
  return n.value;
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::filesystem::path& file, IniNewFile new_file) {
  if (section == nullptr) return false;
  // Held over the whole load, edit and save so writers in this process cannot interleave; other
  // processes are not covered.
  std::lock_guard<std::mutex> lock(WriteMutex());
  IniFile ini;
  if (std::optional<IniFile> loaded = IniFile::Load(file)) {
    ini = std::move(*loaded);
  } else if (std::filesystem::exists(file)) {
    return false;  // there but unreadable: writing would lose its content
  }
  if (key == nullptr) {
    // A null key removes the section, a null value the key; when nothing matched, the file is left
    // untouched and is not created.
    if (!ini.RemoveSection(section)) return true;  // nothing to remove: leave the file alone
  } else if (value == nullptr) {
    if (!ini.RemoveKey(section, key)) return true;
  } else if (!ini.Set(section, key, value)) {
    // Input that Set rejects fails without writing the file.
    return false;
  }
  return ini.Save(file, new_file);
}

}  // namespace beamora::base
