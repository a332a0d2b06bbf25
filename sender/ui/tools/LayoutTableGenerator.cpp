// Build-time layout table generator: turns a skin's layout data file into a C++ header of
// constexpr, zero-terminated SkinLayoutRecord tables, so that the windows' layouts are edited as
// data and compiled as code.
//
// Usage: beamora_layout_generator <data file> <header to write>
//
// The data file is tab-separated text, one control a row:
//   - lines that start with '#' are comments; empty lines are skipped;
//   - the first other line names the columns, exactly as kColumns below spells them;
//   - "[words]" starts a table named k<Words> ("[main window]": kMainWindow); "[words N]" starts
//     table N of a numbered family ("[kind 4]": kKind4), and the family's tables are listed in
//     k<Words>Tables as NumberedLayoutTable entries;
//   - every other line is a row of the current table; each table gets its terminator.
// Texts are taken exactly as they stand (UTF-8, no quoting), numbers are whole decimal numbers.
// A malformed file stops the build: "<data file>:<line>: <what is wrong>" on standard error, exit
// status 1, and no header left behind, so nothing compiles against stale tables.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "SkinLayoutRecord.h"
#include "beamora/base/ParseInt.h"
#include "beamora/base/Text.h"

namespace {

namespace fs = std::filesystem;
using beamora::sender::ui::SkinLayoutRecord;

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

struct Column {
  const char* name;
  bool text;
  size_t room;  // text: UTF-16 units with the terminator (the record's own array)
  int32_t min;  // number: the range it must lie in
  int32_t max;
};

// In the record's field order. An id of 0 would end the table early, so rows start from 1.
constexpr Column kColumns[] = {
    {"id", false, 0, 1, kIntMax},
    {"name", true, std::extent_v<decltype(SkinLayoutRecord::szName)>, 0, 0},
    {"class", true, std::extent_v<decltype(SkinLayoutRecord::szClass)>, 0, 0},
    {"x", false, 0, kIntMin, kIntMax},
    {"y", false, 0, kIntMin, kIntMax},
    {"w", false, 0, 0, kIntMax},
    {"h", false, 0, 0, kIntMax},
    {"image_type", true, std::extent_v<decltype(SkinLayoutRecord::szImageType)>, 0, 0},
    {"image", false, 0, 0, kIntMax},
    {"frames", false, 0, 0, kIntMax},
    {"caption", true, std::extent_v<decltype(SkinLayoutRecord::szCaption)>, 0, 0},
    {"tooltip", false, 0, 0, kIntMax},
    {"visible", false, 0, 0, 1},
};
constexpr size_t kColumnCount = std::size(kColumns);

struct Table {
  std::string name;  // k<Words>[N]
  std::string section;
  std::optional<int> number;
  std::vector<std::string> rows;  // each one record's initialiser
};

struct Family {
  std::string name;  // k<Words>Tables
  std::vector<std::pair<int, std::string>> members;
};

// What is wrong with the data file, and on which line (0: the file as a whole).
struct Failure {
  explicit Failure(std::string what) : what(std::move(what)) {}
  std::string what;
  int line = 0;
};

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> cells;
  for (;;) {
    const size_t tab = line.find('\t');
    cells.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return cells;
    line.remove_prefix(tab + 1);
  }
}

std::string ExpectedHeader() {
  std::string header;
  for (const Column& c : kColumns) {
    if (!header.empty()) header += '\t';
    header += c.name;
  }
  return header;
}

// The code points of UTF-8 text; rejects malformed sequences, surrogates and control characters
// (a caption is one line of the data file, and the literal stays printable).
std::wstring CodePoints(std::string_view text, const char* column) {
  const auto fail = [&](const char* why) {
    return Failure(std::string("column ") + column + ": " + why);
  };
  // The conversion marks every broken sequence: only well-formed text comes back unchanged.
  std::wstring out = beamora::base::Utf8ToWide(text);
  if (beamora::base::WideToUtf8(out) != text) throw fail("not UTF-8 text");
  for (const wchar_t cp : out)
    if (cp < 0x20 || cp == 0x7F) throw fail("a control character");
  return out;
}

// A u"" literal of the text: ASCII as it stands (with the escapes C++ needs), the rest as
// universal character names, so the generated header does not depend on the compiler's
// source character set.
std::string Literal(const std::wstring& text) {
  std::string out = "u\"";
  wchar_t previous = 0;
  for (const wchar_t cp : text) {
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '?' && previous == '?') {
      out += "\\?";  // never a trigraph
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof(buffer), cp > 0xFFFF ? "\\U%08X" : "\\u%04X",
                    static_cast<unsigned>(cp));
      out += buffer;
    }
    previous = cp;
  }
  return out + '"';
}

size_t Utf16Units(const std::wstring& text) {
  size_t units = 0;
  for (const wchar_t cp : text) units += cp > 0xFFFF ? 2 : 1;
  return units;
}

std::string Row(std::string_view line) {
  const auto cells = Split(line);
  if (cells.size() != kColumnCount)
    throw Failure("a row has " + std::to_string(kColumnCount) + " tab-separated columns (" +
                  ExpectedHeader() + "), this one " + std::to_string(cells.size()));
  std::string row = "{";
  for (size_t i = 0; i < kColumnCount; ++i) {
    const Column& c = kColumns[i];
    if (i > 0) row += ", ";
    if (c.text) {
      const auto text = CodePoints(cells[i], c.name);
      if (Utf16Units(text) >= c.room)
        throw Failure(std::string("column ") + c.name + ": longer than its " +
                      std::to_string(c.room - 1) + " characters");
      row += Literal(text);
    } else {
      const auto value = beamora::base::ParseInt<int32_t>(cells[i], c.min, c.max);
      if (!value)
        throw Failure(std::string("column ") + c.name + ": \"" + std::string(cells[i]) +
                      "\" is not a whole number from " + std::to_string(c.min) + " to " +
                      std::to_string(c.max));
      row += std::to_string(*value);
    }
  }
  return row + "}";
}

// "[main window]" -> kMainWindow; "[kind 4]" -> kKind4, table 4 of the family kKindTables.
Table Section(std::string_view line, std::string* family) {
  const std::string_view inner = line.substr(1, line.size() - 2);
  std::vector<std::string_view> words;
  for (std::string_view rest = inner;;) {
    const size_t space = rest.find(' ');
    words.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  Table table;
  table.section = std::string(line);
  const std::string_view last = words.back();
  if (words.size() > 1 && !last.empty() && last.front() >= '0' && last.front() <= '9') {
    table.number = beamora::base::ParseInt<int>(last, 0, std::numeric_limits<int>::max());
    if (!table.number)
      throw Failure("\"" + std::string(last) + "\" in " + table.section + " is not a table number");
    words.pop_back();
  }
  std::string name = "k";
  for (std::string_view word : words) {
    if (word.empty())
      throw Failure(table.section + ": a table is named by words with one space between");
    for (char ch : word)
      if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
        throw Failure(table.section + ": a table name is letters only, and a number at its end");
    name += static_cast<char>(word[0] >= 'a' ? word[0] - 'a' + 'A' : word[0]);
    name += word.substr(1);
  }
  *family = table.number ? name + "Tables" : "";
  table.name = table.number ? name + std::to_string(*table.number) : name;
  return table;
}

std::string Header(const std::string& source, const std::vector<Table>& tables,
                   const std::vector<Family>& families) {
  std::ostringstream out;
  out << "// Generated from " << source
      << " by beamora_layout_generator: edit the data file, not this one.\n"
         "#pragma once\n\n"
         "#include \"SkinLayoutRecord.h\"\n\n"
         "namespace beamora::sender::ui::layout {\n";
  for (const Table& t : tables) {
    out << "\n// " << t.section << "\nconstexpr SkinLayoutRecord " << t.name << "[] = {\n";
    for (const std::string& row : t.rows) out << "    " << row << ",\n";
    out << "    {},\n};\n";
  }
  for (const Family& f : families) {
    out << "\nconstexpr NumberedLayoutTable " << f.name << "[] = {\n";
    for (const auto& [number, table] : f.members)
      out << "    {" << number << ", " << table << "},\n";
    out << "};\n";
  }
  out << "\n}  // namespace beamora::sender::ui::layout\n";
  return out.str();
}

std::string Generate(const fs::path& input) {
  std::ifstream in(input, std::ios::binary);
  if (!in) throw Failure("cannot be read");
  std::vector<Table> tables;
  std::vector<Family> families;
  std::set<std::string> names;  // of the tables and the families' lists: one C++ name each
  bool header_seen = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    try {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.front() == '#') continue;
      if (!header_seen) {
        if (line != ExpectedHeader())
          throw Failure("the first line that is not a comment names the columns: " +
                        ExpectedHeader());
        header_seen = true;
      } else if (line.front() == '[') {
        if (line.back() != ']' || line.size() < 3)
          throw Failure("a table starts with a line \"[name]\" or \"[name N]\"");
        std::string family;
        Table table = Section(line, &family);
        if (!names.insert(table.name).second)
          throw Failure(table.section + " stands twice in the file");
        if (!family.empty()) {
          auto it = std::find_if(families.begin(), families.end(),
                                 [&](const Family& f) { return f.name == family; });
          if (it == families.end()) {
            if (!names.insert(family).second)
              throw Failure(table.section + ": its family's list " + family +
                            " has the name of a table");
            it = families.insert(families.end(), Family{family, {}});
          }
          it->members.emplace_back(*table.number, table.name);
        }
        tables.push_back(std::move(table));
      } else {
        if (tables.empty()) throw Failure("a row before the first \"[table]\" line");
        tables.back().rows.push_back(Row(line));
      }
    } catch (Failure& f) {
      f.line = number;
      throw;
    }
  }
  if (!header_seen) throw Failure("no line naming the columns");
  return Header(input.filename().string(), tables, families);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: beamora_layout_generator <data file> <header to write>\n");
    return 2;
  }
  const fs::path input = argv[1];
  const fs::path output = argv[2];
  std::error_code ignored;
  fs::remove(output, ignored);
  std::string header;
  try {
    header = Generate(input);
  } catch (const Failure& f) {
    // "file:line: what" ("file: what" for the file as a whole), the form editors jump to.
    const std::string where = f.line > 0 ? ":" + std::to_string(f.line) : "";
    std::fprintf(stderr, "%s%s: %s\n", input.string().c_str(), where.c_str(), f.what.c_str());
    return 1;
  }
  const fs::path partial = output.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << header;
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot be written\n", partial.string().c_str());
      fs::remove(partial, ignored);
      return 1;
    }
  }
  std::error_code renamed;
  fs::rename(partial, output, renamed);
  if (renamed) {
    std::fprintf(stderr, "%s: cannot be written (%s)\n", output.string().c_str(),
                 renamed.message().c_str());
    fs::remove(partial, ignored);
    return 1;
  }
  return 0;
}
