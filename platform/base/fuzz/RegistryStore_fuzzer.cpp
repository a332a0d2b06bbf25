// A registry store file of any bytes: a file the store cannot read is set aside byte for byte and
// the store starts empty; a file it reads gives every key's values, and whatever the store writes
// back after a change reads again, with the change in it.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/base/RegistryStore.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private data folder for the whole run.
const fs::path& Folder() {
  static const fs::path folder = [] {
    char name[] = "/tmp/beamora-registry-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    setenv("XDG_DATA_HOME", name, 1);
    return fs::path(name);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using beamora::base::RegistryKey;
  const fs::path store = Folder() / "beamora" / "HKCU.reg";
  fs::create_directories(store.parent_path());
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  { std::ofstream(store, std::ios::binary | std::ios::trunc) << bytes; }

  RegistryKey key;
  const int opened = RegistryKey::Open(L"SOFTWARE", &key);
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(store.parent_path())) {
    if (entry.path().filename().string().starts_with("HKCU.reg.corrupt-")) {
      aside.push_back(entry.path());
    }
  }
  if (aside.size() > 1) std::abort();
  if (aside.size() == 1) {
    // Refused whole, kept whole, and nothing of it read.
    if (Contents(aside[0]) != bytes || fs::exists(store) || opened == 0) std::abort();
    fs::remove(aside[0]);
  } else if (opened == 0) {
    std::vector<std::wstring> names;
    if (key.ValueNames(&names) != 0) std::abort();
    for (const std::wstring& name : names) {
      uint32_t length = 0;
      if (key.QueryValue(name, nullptr, nullptr, &length) != 0) std::abort();
    }
    if (key.SubkeyNames(&names) != 0) std::abort();
  }

  // The store's own output always reads back.
  RegistryKey fuzz;
  if (RegistryKey::Create(L"SOFTWARE\\Fuzz", &fuzz) != 0) std::abort();
  if (fuzz.SetDword(L"Value", 42) != 0) std::abort();
  const std::string written = Contents(store);
  uint32_t value = 0, length = sizeof value;
  if (fuzz.QueryValue(L"Value", nullptr, &value, &length) != 0 || value != 42) std::abort();
  if (Contents(store) != written) std::abort();
  for (const auto& entry : fs::directory_iterator(store.parent_path())) {
    if (entry.path().filename().string().starts_with("HKCU.reg.corrupt-")) std::abort();
  }
  return 0;
}
