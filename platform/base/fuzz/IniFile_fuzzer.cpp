// INI text of any bytes: parsing and writing it back must give the same bytes (every line keeps
// its end, the byte-order mark survives), and a key set afterwards reads back as written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "beamora/base/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  beamora::base::IniFile ini = beamora::base::IniFile::Parse(text);
  if (ini.Serialize() != text) std::abort();
  for (const std::string& section : ini.Sections()) {
    for (const std::string& key : ini.Keys(section)) {
      if (!ini.Get(section, key)) std::abort();
    }
  }
  if (ini.Set("Fuzz", "Key", "value")) {
    const std::optional<std::string> back =
        beamora::base::IniFile::Parse(ini.Serialize()).Get("Fuzz", "Key");
    if (!back || *back != "value") std::abort();
  }
  return 0;
}
