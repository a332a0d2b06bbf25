/*
 * Gives each name a message number from a fixed range, ignoring case, with all threads sharing one
 * table under one mutex. A name in any case always gets the number it first received. The name is
 * reported as it was first spelled.
 */
#include "beamora/ui/RegisteredMessages.h"

#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

namespace beamora::ui {
namespace {

struct Names {
  std::mutex mutex;
  std::map<std::wstring, UINT> numbers;  // by folded name
  std::vector<std::wstring> names;       // by number - kFirstRegisteredMessage, as registered
};

Names& TheNames() {
  static Names names;
  return names;
}

std::wstring Fold(std::wstring_view name) {
  std::wstring key(name);
  // Each code unit is lowered on its own with towlower, so "Msg" and "MSG" share one key.
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return key;
}

}  // namespace

UINT RegisterWindowMessage(std::wstring_view name) {
  if (name.empty()) return 0;
  Names& n = TheNames();
  std::lock_guard<std::mutex> lock(n.mutex);
  std::wstring key = Fold(name);
  if (auto it = n.numbers.find(key); it != n.numbers.end()) return it->second;
  // Once names.size() exceeds last minus first, every number in the range is taken and new names
  // get 0.
  if (n.names.size() > kLastRegisteredMessage - kFirstRegisteredMessage) return 0;
  const UINT number = kFirstRegisteredMessage + static_cast<UINT>(n.names.size());
  n.names.emplace_back(name);
  n.numbers.emplace(std::move(key), number);
  return number;
}

std::wstring GetRegisteredMessageName(UINT message) {
  if (message < kFirstRegisteredMessage || message > kLastRegisteredMessage) return {};
  Names& n = TheNames();
  std::lock_guard<std::mutex> lock(n.mutex);
  // Numbers map to names by offset: the first registered name sits at index 0.
  const size_t index = message - kFirstRegisteredMessage;
  return index < n.names.size() ? n.names[index] : std::wstring();
}

}  // namespace beamora::ui
