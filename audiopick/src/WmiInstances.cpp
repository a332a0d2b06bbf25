/*
 * Answers three Windows management-style queries (operating system, signed sound drivers, sound
 * devices) from Linux system files, each path being the sysroot argument followed by an absolute
 * path. Each instance is a list of property names and values, where a fact that cannot be found
 * stays nullopt instead of being made up. The helpers read capped text files, trimmed first lines,
 * shell-style variables and the last part of sysfs link targets. The cards parsed from
 * /proc/asound/cards drive both the driver and the device lists. The device list may also be
 * extended with PulseAudio sinks that no ALSA card backs.
 */
#include "WmiInstances.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "beamora/audio/PulseSinks.h"
#include "beamora/base/ParseInt.h"

namespace audiopick {
namespace {

using Value = std::optional<std::string>;

// Files under /proc and /sys are small; anything longer is not what we look for.
constexpr size_t kMaxFactFile = 64 * 1024;

// Reads at most kMaxFactFile bytes and shrinks the buffer to gcount, so a longer file comes back
// cut off rather than refused. A file that cannot be opened gives nullopt, while an empty one
// gives an empty string.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxFactFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Only space, tab, CR and LF count as blanks; an all-blank input gives an empty string.
std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The first line of a one-value file (/proc/sys/kernel/osrelease, a module's version).
Value ReadLine(const std::string& path) {
  std::optional<std::string> text = ReadFile(path);
  if (!text) return std::nullopt;
  std::string line = Trim(text->substr(0, text->find('\n')));
  // A blank first line is reported the same way as a missing file, so callers only ever see one
  // "no value" state.
  if (line.empty()) return std::nullopt;
  return line;
}

// The last part of a symbolic link's target (a driver or module name), as sysfs names them.
Value LinkName(const std::string& path) {
  std::array<char, 4096> target{};
  // readlink writes no terminating NUL and returns -1 on error; the size limit and the explicit
  // length below handle both. A target longer than 4095 bytes is cut off.
  const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
  if (n <= 0) return std::nullopt;
  std::string_view text(target.data(), static_cast<size_t>(n));
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const size_t slash = text.find_last_of('/');
  std::string name(slash == std::string_view::npos ? text : text.substr(slash + 1));
  if (name.empty()) return std::nullopt;
  return name;
}

// KEY=value lines of os-release(5) and /etc/default/locale: shell-style quoting.
Value ShellVariable(const std::string& path, std::string_view key) {
  std::optional<std::string> text = ReadFile(path);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  Value found;
  while (std::getline(lines, line)) {
    line = Trim(line);
    // The character after the key must be '=', so looking up LANG skips a LANGUAGE= line. Lines
    // are trimmed first, so leading blanks are allowed.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != '=') {
      continue;
    }
    std::string_view raw = std::string_view(line).substr(key.size() + 1);
    std::string value;
    // Quoted values are copied up to the closing quote, and text after it is dropped. Inside
    // double quotes a backslash takes the next character literally, so KEY="a\"b" gives a"b.
    // Single quotes have no escapes. An unclosed quote runs to the end of the line.
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      const char quote = raw.front();
      for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      // Unquoted values are taken as they stand, including anything after a space.
      value = std::string(raw);
    }
    found = value;  // the last assignment counts, as in the shell
  }
  return found;
}

// Maps a language_TERRITORY name to the numeric locale identifier reported for it.
struct Locale {
  const char* language;  // "de_DE"
  uint16_t lcid;
};
// The locale identifiers Windows reports for the common languages; others are null.
constexpr Locale kLocales[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"de_DE", 0x0407}, {"de_AT", 0x0c07}, {"de_CH", 0x0807},
    {"fr_FR", 0x040c}, {"es_ES", 0x0c0a}, {"it_IT", 0x0410}, {"nl_NL", 0x0413}, {"pt_BR", 0x0416},
    {"pt_PT", 0x0816}, {"pl_PL", 0x0415}, {"ru_RU", 0x0419}, {"sv_SE", 0x041d}, {"ja_JP", 0x0411},
    {"ko_KR", 0x0412}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
};

std::optional<uint16_t> LocaleId(const std::string& sysroot) {
  // /etc/locale.conf is only read when /etc/default/locale gives no LANG at all.
  Value lang = ShellVariable(sysroot + "/etc/default/locale", "LANG");
  if (!lang) lang = ShellVariable(sysroot + "/etc/locale.conf", "LANG");
  if (!lang) return std::nullopt;
  // Cuts the codeset and modifier: "de_DE.UTF-8" becomes "de_DE", which matches 0x0407. Matching
  // is exact, so "de" or "C.UTF-8" gives nullopt.
  const std::string language = lang->substr(0, lang->find_first_of(".@"));
  for (const Locale& locale : kLocales) {
    if (language == locale.language) return locale.lcid;
  }
  return std::nullopt;
}

// One card as /proc/asound/cards describes it. number stays as text because it is pasted into
// sysfs paths.
struct SoundCard {
  std::string number;  // as /proc/asound names it: "0"
  std::string id;      // "PCH"
  std::string name;    // "HDA Intel PCH"
  std::string long_name;
};

// /proc/asound/cards: " 0 [PCH            ]: HDA-Intel - HDA Intel PCH" and the long name on the
// next line.
std::vector<SoundCard> SoundCards(const std::string& sysroot) {
  std::vector<SoundCard> cards;
  std::optional<std::string> text = ReadFile(sysroot + "/proc/asound/cards");
  if (!text) return cards;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string head = Trim(line);
    // Only lines that begin with a number from 0 to 4095 are card headers; anything else is
    // skipped.
    const auto number = beamora::base::ParseIntPrefix<int>(head, 0, 4095);
    if (number.status != beamora::base::ParseIntStatus::kOk) continue;
    const size_t open = head.find('[', number.end);
    // With " 0 [PCH            ]: HDA-Intel - HDA Intel PCH" this gives id "PCH" (trimmed from
    // between '[' and "]:") and name "HDA Intel PCH", the text after " - ". Without " - ", the
    // whole rest is the name.
    const size_t close = head.find("]:", open);
    if (open == std::string::npos || close == std::string::npos) continue;
    SoundCard card;
    card.number = head.substr(0, number.end);
    card.id = Trim(std::string_view(head).substr(open + 1, close - open - 1));
    const std::string rest = head.substr(close + 2);
    const size_t dash = rest.find(" - ");
    card.name = Trim(dash == std::string::npos ? rest : rest.substr(dash + 3));
    // The next line is consumed as the long name, so it is never tried as a header itself.
    if (std::getline(lines, line)) card.long_name = Trim(line);
    cards.push_back(std::move(card));
  }
  return cards;
}

std::string CardFolder(const std::string& sysroot, const SoundCard& card) {
  return sysroot + "/sys/class/sound/card" + card.number;
}

// Lets an empty card or sink text be reported as a missing value.
Value NonEmpty(const std::string& text) { return text.empty() ? Value() : Value(text); }

}  // namespace

std::vector<WmiInstance> OperatingSystemInstances(const std::string& sysroot) {
  // Prefers /etc/os-release when it is readable and otherwise falls back to /usr/lib/os-release,
  // the order os-release(5) gives.
  const std::string os_release = access((sysroot + "/etc/os-release").c_str(), R_OK) == 0
                                     ? sysroot + "/etc/os-release"
                                     : sysroot + "/usr/lib/os-release";
  const std::optional<uint16_t> lcid = LocaleId(sysroot);
  char locale[8] = {};
  // Locale is four lowercase hex digits and OSLanguage the same identifier in decimal: 0x0407
  // gives "0407" and "1031". The 8-byte buffer holds the four digits and the NUL.
  if (lcid) snprintf(locale, sizeof locale, "%04x", *lcid);
  // The result is always a single instance. Properties whose source is missing stay nullopt.
  return {{
      {"Caption", ShellVariable(os_release, "PRETTY_NAME")},
      {"Version", ReadLine(sysroot + "/proc/sys/kernel/osrelease")},
      {"Locale", lcid ? Value(locale) : Value()},
      {"OSLanguage", lcid ? Value(std::to_string(*lcid)) : Value()},
      {"Manufacturer", ShellVariable(os_release, "VENDOR_NAME")},
  }};
}

// Yields one instance per sound card that has a driver link. Cards without a driver are left out,
// not reported with empty fields.
std::vector<WmiInstance> SignedDriverInstances(const std::string& sysroot) {
  std::vector<WmiInstance> instances;
  const Value kernel = ReadLine(sysroot + "/proc/sys/kernel/osrelease");
  for (const SoundCard& card : SoundCards(sysroot)) {
    const std::string device = CardFolder(sysroot, card) + "/device";
    const Value driver = LinkName(device + "/driver");
    if (!driver) continue;  // a card without a kernel driver has nothing to report here
    // The module link may be missing while the driver link exists. DriverName then falls back to
    // the driver's name.
    const Value module = LinkName(device + "/driver/module");
    // Drivers built with the kernel carry no version of their own: they are the kernel's.
    Value version = module ? ReadLine(sysroot + "/sys/module/" + *module + "/version") : Value();
    // With no module version file, the kernel release from /proc stands in as the version.
    if (!version) version = kernel;
    instances.push_back({
        {"Caption", std::nullopt},
        {"DriverName", module ? module : driver},
        {"DriverVersion", version},
        {"DriverDate", std::nullopt},
        {"DriverProviderName", std::nullopt},
        {"Manufacturer", std::nullopt},
        {"InfName", std::nullopt},
        {"FriendlyName", NonEmpty(card.name)},
    });
  }
  return instances;
}

// Lists every card first. When pulse is set, it then adds the sinks of a PulseAudio connection.
std::vector<WmiInstance> SoundDeviceInstances(const std::string& sysroot, bool pulse) {
  std::vector<WmiInstance> instances;
  const Value system_name = ReadLine(sysroot + "/proc/sys/kernel/hostname");
  for (const SoundCard& card : SoundCards(sysroot)) {
    Value device_id = LinkName(CardFolder(sysroot, card) + "/device");
    // Uses the last part of the card's device link (for example a bus address) as DeviceID, or
    // "card0" style text when the link cannot be read.
    if (!device_id) device_id = "card" + card.number;
    instances.push_back({
        {"Caption", NonEmpty(card.name)},
        {"CreationClassName", "Win32_SoundDevice"},
        {"Description", NonEmpty(card.long_name)},
        {"DeviceID", device_id},
        {"InstallDate", std::nullopt},
        {"Manufacturer", std::nullopt},
        {"Name", NonEmpty(card.name)},
        {"ProductName", NonEmpty(card.name)},
        {"SystemCreationClassName", "Win32_ComputerSystem"},
        {"SystemName", system_name},
    });
  }
  if (!pulse) return instances;
  int error = 0;
  auto connection = beamora::audio::PulseConnection::Open("Audiopick", &error);
  std::vector<beamora::audio::PulseSink> sinks;
  // When the connection or the sink listing fails, the cards alone are returned and the error code
  // is not used.
  if (!connection || connection->ListSinks(&sinks) != 0) return instances;
  for (const beamora::audio::PulseSink& sink : sinks) {
    // A sink tied to an ALSA card would repeat a card already listed above, so only sinks without
    // one are added, with the sink name as DeviceID.
    if (!sink.alsa_card.empty()) continue;  // already listed as its card
    instances.push_back({
        {"Caption", NonEmpty(sink.description)},
        {"CreationClassName", "Win32_SoundDevice"},
        {"Description", NonEmpty(sink.description)},
        {"DeviceID", NonEmpty(sink.name)},
        {"InstallDate", std::nullopt},
        {"Manufacturer", std::nullopt},
        {"Name", NonEmpty(sink.description)},
        {"ProductName", NonEmpty(sink.description)},
        {"SystemCreationClassName", "Win32_ComputerSystem"},
        {"SystemName", system_name},
    });
  }
  return instances;
}

}  // namespace audiopick
