/*
 * Reads and writes one 4-byte value under a per-user registry key. Save records whether the value
 * exists and what it holds. Set zeroes the value, restores it, or deletes it.
 */
#include "SlideshowScore.h"

#include "beamora/base/RegistryStore.h"

namespace panelwatch {
namespace {
constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows Photo Gallery\\Slideshow";
constexpr wchar_t kValue[] = L"WinSATSCore";
}  // namespace

void SlideshowScore::Save() {
  beamora::base::RegistryKey key;
  // This is cleared first, so a Save that finds no key forgets what an earlier Save recorded.
  existed_ = false;
  if (beamora::base::RegistryKey::Open(kKey, &key) != 0) return;
  uint32_t size = sizeof saved_;
  existed_ = key.QueryValue(kValue, nullptr, &saved_, &size) == 0;
}

int SlideshowScore::Set(int flag) {
  beamora::base::RegistryKey key;
  if (beamora::base::RegistryKey::Open(kKey, &key) != 0) return 0;
  if (flag) return key.SetDword(kValue, 0);
  return existed_ ? key.SetDword(kValue, saved_) : key.DeleteValue(kValue);
}

}  // namespace panelwatch
