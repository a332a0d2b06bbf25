// Writes the translation template QZS.pot of the string table and the popup dialogs' captions:
// every text once, as the message id a catalogue translates. Usage: sender_make_pot OUTPUT
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "SkinLayoutRecord.h"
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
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
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
