/*
 * Parses version text such as "6.1 sp1 server" into a WindowsVersion and formats one back into
 * text. The first space-separated token is major.minor[.build]. Later tokens, in any order and
 * case, set the service pack, the product type, the r2 flag or the storage suite bit; any other
 * word fails with a reason in *why. A missing build is filled in from a fixed per-release table.
 * GetWindowsVersion reads the text from an environment variable.
 */
#include "beamora/base/WindowsVersion.h"

#include <cstdlib>
#include <vector>

#include "beamora/base/ParseInt.h"

namespace beamora::base {
namespace {

bool ParseNumber(std::string_view text, uint32_t max, uint32_t* out) {
  const std::optional<uint32_t> v = ParseInt<uint32_t>(text, 0, max);
  // *out is left unchanged when ParseInt gives no value.
  if (!v) return false;
  *out = *v;
  return true;
}

// Keeps empty parts: "a..b" split on '.' gives "a", "" and "b", and empty text gives one empty
// part.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// For example, major 6, minor 0 and sp 2 give 6000 + 1 * 2 = 6002; a pair not in the table gives
// 0.
uint32_t ReleaseBuild(uint32_t major, uint32_t minor, uint32_t sp) {
  struct Row {
    uint32_t major, minor, build, build_per_sp;
  } rows[] = {
      {5, 0, 2195, 0}, {5, 1, 2600, 0}, {5, 2, 3790, 0}, {6, 0, 6000, 1},
      {6, 1, 7600, 1}, {6, 2, 9200, 0}, {6, 3, 9600, 0}, {10, 0, 10240, 0},
  };
  for (const Row& r : rows) {
    if (r.major == major && r.minor == minor) return r.build + r.build_per_sp * sp;
  }
  return 0;
}

// Returns false so that an error can be set and returned in one statement; why may be null.
bool Fail(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

}  // namespace

std::wstring WindowsVersion::ServicePackText() const {
  if (service_pack_major == 0) return {};
  return L"Service Pack " + std::to_wstring(service_pack_major);
}

// For example, 6.1.7601 with service pack 1 gives "6.1.7601 Service Pack 1", and without a pack
// just "6.1.7601".
std::wstring WindowsVersion::Text() const {
  std::wstring text =
      std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(build);
  if (service_pack_major != 0) text += L" " + ServicePackText();
  return text;
}

bool ParseWindowsVersion(std::string_view text, WindowsVersion* out, std::string* why) {
  std::vector<std::string_view> tokens;
  // Runs of spaces leave empty parts, which are dropped here.
  for (std::string_view t : Split(text, ' ')) {
    if (!t.empty()) tokens.push_back(t);
  }
  if (tokens.empty()) return Fail(why, "empty Windows version");

  WindowsVersion v;
  const std::vector<std::string_view> numbers = Split(tokens[0], '.');
  bool has_build = numbers.size() == 3;
  if ((numbers.size() != 2 && !has_build) || !ParseNumber(numbers[0], 255, &v.major) ||
      !ParseNumber(numbers[1], 255, &v.minor) ||
      (has_build && !ParseNumber(numbers[2], 0xFFFF, &v.build))) {
    return Fail(why, "\"" + std::string(tokens[0]) + "\" is not major.minor[.build]");
  }
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    // "sp" on its own falls through to the unknown-word error, since a number must follow it.
    if (t.size() > 2 && EqualsNoCase(t.substr(0, 2), "sp")) {
      const std::vector<std::string_view> sp = Split(t.substr(2), '.');
      uint32_t sp_major = 0, sp_minor = 0;
      if (sp.size() > 2 || !ParseNumber(sp[0], 0xFFFF, &sp_major) ||
          (sp.size() == 2 && !ParseNumber(sp[1], 0xFFFF, &sp_minor))) {
        return Fail(why, "\"" + std::string(t) + "\" is not a service pack SPn[.m]");
      }
      // These casts cannot truncate, because both parts were limited to 0xFFFF.
      v.service_pack_major = static_cast<uint16_t>(sp_major);
      v.service_pack_minor = static_cast<uint16_t>(sp_minor);
    } else if (EqualsNoCase(t, "workstation")) {
      v.product_type = kVerNtWorkstation;
    } else if (EqualsNoCase(t, "domaincontroller")) {
      v.product_type = kVerNtDomainController;
    } else if (EqualsNoCase(t, "server")) {
      v.product_type = kVerNtServer;
    } else if (EqualsNoCase(t, "r2")) {
      v.server_r2 = true;
    } else if (EqualsNoCase(t, "storage")) {
      v.suite_mask |= kVerSuiteStorageServer;
    } else {
      return Fail(why, "unknown word \"" + std::string(t) + "\" in Windows version");
    }
  }
  // Done after the loop, so the service pack is known whatever the token order: "6.1 sp1" gets
  // build 7600 + 1 = 7601. *out is written only on success.
  if (!has_build) v.build = ReleaseBuild(v.major, v.minor, v.service_pack_major);
  *out = v;
  return true;
}

WindowsVersion GetWindowsVersion(std::string* why) {
  WindowsVersion v;
  const char* env = std::getenv("BEAMORA_WINDOWS_VERSION");
  // An unset or empty variable, or text that fails to parse, leaves v default-constructed; only a
  // parse failure sets *why.
  if (env && *env) {
    std::string reason;
    if (!ParseWindowsVersion(env, &v, &reason) && why) {
      *why = "BEAMORA_WINDOWS_VERSION ignored: " + reason;
    }
  }
  return v;
}

}  // namespace beamora::base
