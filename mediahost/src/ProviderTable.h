#pragma once
// The content providers registered with the media server: 1024 slots of (provider, URL path).
// Thread-safe (the provider lock). Providers are borrowed, never owned.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "ContentProvider.h"

namespace mediahost {

class ProviderTable {
 public:
  static constexpr int kSlots = 1024;

  ProviderTable() = default;
  ProviderTable(const ProviderTable&) = delete;
  ProviderTable& operator=(const ProviderTable&) = delete;

  // Takes the lowest free slot. *url: kept when it begins with '/', else
  // "/cpstreaming/<number><suffix>" with the provider's URL suffix, a path that reaches the
  // provider service. -1 when full (or no provider).
  int add(ContentProvider* provider, std::string* url, uint32_t tickMs);
  // Frees the first slot holding this provider; false when none does.
  bool remove(ContentProvider* provider);
  // The provider of the first slot whose URL equals url exactly; null when none.
  ContentProvider* find(const std::string& url) const;
  void clear();

 private:
  struct Slot {
    ContentProvider* provider = nullptr;
    std::string url;
  };
  mutable std::mutex mutex_;
  std::array<Slot, kSlots> slots_;
};

}  // namespace mediahost
