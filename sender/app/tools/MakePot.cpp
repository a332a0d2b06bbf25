// Writes the translation template QZS.pot: every text the program shows through its translation
// functions, once, as the message id a catalogue translates: the string table, the captions of
// the main window's and the popup dialogs' layout tables, and the texts the sources pass to a
// translation function as they stand. Usage: sender_make_pot OUTPUT [SOURCE_FOLDER...]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MainLayoutTable.h"
#include "SkinLayoutRecord.h"
#include "TranslatedTexts.h"
#include "beamora/base/Text.h"
#include "beamora/ui/skin/Skin.h"

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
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
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT [SOURCE_FOLDER...]\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << "# Texts of the Beamora Sender, the message ids of the domain QZS.\n"
         "msgid \"\"\n"
         "msgstr \"\"\n"
         "\"Project-Id-Version: Beamora Sender\\n\"\n"
         "\"MIME-Version: 1.0\\n\"\n"
         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
         "\"Content-Transfer-Encoding: 8bit\\n\"\n";
  // The title of the program's windows, translated like the string table's texts.
  out << "\n#. the windows' title\nmsgid \"Beamora Sender\"\nmsgstr \"\"\n";
  std::set<std::string> seen{"Beamora Sender"};
  for (const beamora::ui::StringEntry& entry : beamora::ui::skin::StringTable()) {
    const std::string text = beamora::base::WideToUtf8(entry.text);
    const bool format =
        text.find("%s") != std::string::npos || text.find("%d") != std::string::npos;
    if (!seen.insert(text).second) {
      out << "\n#. string " << entry.id << " (same text as above)\n";
      continue;
    }
    out << "\n#. string " << entry.id << "\n";
    if (format) out << "#, c-format\n";
    out << "msgid " << Quoted(text) << "\nmsgstr \"\"\n";
  }
  const auto format = [](const std::string& text) {
    return text.find("%s") != std::string::npos || text.find("%d") != std::string::npos;
  };
  // The main window's captions, which it translates as it builds its controls.
  for (const beamora::sender::ui::SkinLayoutRecord& r : beamora::sender::MainLayoutTable()) {
    const std::string text = beamora::base::WideToUtf8(r.Caption());
    if (text.empty() || !seen.insert(text).second) continue;
    out << "\n#. main window, " << r.Name() << "\n";
    if (format(text)) out << "#, c-format\n";
    out << "msgid " << Quoted(text) << "\nmsgstr \"\"\n";
  }
  // The captions of the popup dialogs' layout tables, which the dialogs translate as they build
  // their controls; the texts the string table has already are not repeated.
  for (const beamora::sender::ui::DialogKind kind : beamora::sender::ui::kDialogKinds) {
    for (const beamora::sender::ui::SkinLayoutRecord& r :
         beamora::sender::ui::PopupLayoutTable(kind)) {
      const std::string text = beamora::base::WideToUtf8(r.Caption());
      if (text.empty() || !seen.insert(text).second) continue;
      // Numbered as the layout data numbers the kinds' tables.
      out << "\n#. dialog kind " << static_cast<int>(kind) << ", " << r.Name() << "\n";
      if (text.find("%s") != std::string::npos || text.find("%d") != std::string::npos)
        out << "#, c-format\n";
      out << "msgid " << Quoted(text) << "\nmsgstr \"\"\n";
    }
  }
  // The texts the sources hand to a translation function as they stand, file by file in name
  // order so that the template does not change with the file system's order. Tests, test
  // doubles and build tools show nothing to a user.
  std::vector<std::filesystem::path> sources;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(argv[i], ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() &&
          (name == "tests" || name == "testing" || name == "fuzz" || name == "tools")) {
        it.disable_recursion_pending();
      } else if (it->is_regular_file() &&
                 (it->path().extension() == ".cpp" || it->path().extension() == ".h")) {
        sources.push_back(it->path());
      }
    }
    if (ec) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
  }
  std::sort(sources.begin(), sources.end());
  for (const std::filesystem::path& file : sources) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& t : beamora::sender::tools::TranslatedLiterals(text.str())) {
      if (t.text.empty() || !seen.insert(t.text).second) continue;
      out << "\n#: " << file.filename().string() << ":" << t.line << "\n";
      if (format(t.text)) out << "#, c-format\n";
      out << "msgid " << Quoted(t.text) << "\nmsgstr \"\"\n";
    }
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
