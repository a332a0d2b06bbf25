#pragma once
// The per-user registry store of the current XDG data folder made to read but take no write, for
// tests of how a refused write is reported. Root may write any file, so the store cannot simply
// be made read-only: its lock file beside the store becomes a folder instead, which no writer can
// open while readers go on without the lock. The lock file comes back as it was at the end of
// the scope.

#include <filesystem>
#include <system_error>

#include "beamora/base/RegistryStore.h"

namespace beamora::test {

class UnwritableRegistry {
 public:
  UnwritableRegistry() : lock_(beamora::base::RegistryStoreFile() + ".lock") {
    std::error_code ec;
    std::filesystem::remove(lock_, ec);
    std::filesystem::create_directories(lock_, ec);
  }
  ~UnwritableRegistry() {
    std::error_code ec;
    std::filesystem::remove(lock_, ec);
  }
  UnwritableRegistry(const UnwritableRegistry&) = delete;
  UnwritableRegistry& operator=(const UnwritableRegistry&) = delete;

 private:
  std::filesystem::path lock_;
};

}  // namespace beamora::test
