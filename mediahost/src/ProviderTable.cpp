/*
 * Keeps a fixed array of provider and URL slots under one mutex, where a slot is free exactly when
 * its provider is null. add fills the lowest free slot and may build its URL; find and remove scan
 * from slot 0, so the lowest matching slot wins.
 */
#include "ProviderTable.h"

#include <cstring>

#include "StreamUrl.h"

namespace mediahost {
namespace {

// The provider writes its suffix into a buffer of this size.
constexpr size_t kSuffixBufferSize = 32;

}  // namespace

int ProviderTable::add(ContentProvider* provider, std::string* url, uint32_t tickMs) {
  if (provider == nullptr || url == nullptr) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[i];
    if (slot.provider != nullptr) continue;
    // The URL is built only after a free slot is found, so a full table leaves *url as given.
    // "/a.mp4" is stored unchanged; "movie" or "" is replaced.
    if (url->empty() || url->front() != '/') {
      char suffix[kSuffixBufferSize] = {};
      provider->urlSuffix(suffix);
      // A suffix of 31 or more characters is cut to 31, so strlen stays inside the buffer.
      suffix[kSuffixBufferSize - 1] = '\0';  // a provider that filled the buffer is cut
      *url = StreamUrl::make(
          StreamUrl::nextNumber(tickMs),
          StreamUrl::checkedSuffix(std::string_view(suffix, std::strlen(suffix))), "/cpstreaming/");
    }
    slot.provider = provider;
    slot.url = *url;
    return i;
  }
  return -1;
}

bool ProviderTable::remove(ContentProvider* provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) {
    // A null provider matches nothing here, even though free slots hold null.
    if (provider != nullptr && slot.provider == provider) {
      slot = Slot{};
      return true;
    }
  }
  return false;
}

ContentProvider* ProviderTable::find(const std::string& url) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Slot& slot : slots_) {
    // Two slots with the same URL can exist, since add does not check; the lower one answers.
    if (slot.provider != nullptr && slot.url == url) return slot.provider;
  }
  return nullptr;
}

void ProviderTable::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) slot = Slot{};
}

}  // namespace mediahost
