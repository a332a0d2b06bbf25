#include "beamora/ui/Resources.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace beamora::ui {
namespace {

// A resource file in the override folder above this size is ignored (a stray file must not
// fill memory).
constexpr std::uintmax_t kMaxOverrideBytes = 16u * 1024 * 1024;

using Key = std::pair<std::string, int>;

std::atomic<uint64_t> g_decodes{0};

struct Registry {
  std::mutex mutex;
  std::map<Key, std::span<const uint8_t>> compiled;
  std::map<UINT, std::wstring> strings;
  std::filesystem::path override_folder;
  // Override files read so far from the current folder (nullopt: looked, none there).
  std::map<Key, std::optional<std::vector<uint8_t>>> overrides;
  // Bytes read from earlier folders, kept for the process's life so spans into them stay valid.
  std::vector<std::vector<uint8_t>> retired;
  std::map<Key, std::shared_ptr<const Image>> decoded;

  static Registry& Instance() {
    static Registry* r = new Registry;  // used until the very end of the process
    return *r;
  }
};

std::filesystem::path OverridePath(const std::filesystem::path& folder, const Key& key) {
  const char* ext = key.first == kResourceBitmap ? ".bmp" : ".png";
  return folder / key.first / (std::to_string(key.second) + ext);
}

std::optional<std::span<const uint8_t>> FindLocked(Registry& r, const Key& key) {
  if (!r.override_folder.empty()) {
    auto [it, fresh] = r.overrides.try_emplace(key);
    if (fresh) {
      const auto path = OverridePath(r.override_folder, key);
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (!ec && size > 0 && size <= kMaxOverrideBytes) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (!bytes.empty()) it->second = std::move(bytes);
      }
    }
    if (it->second) return std::span<const uint8_t>(*it->second);
  }
  auto it = r.compiled.find(key);
  if (it == r.compiled.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

void RegisterResources(std::span<const ResourceEntry> entries) {
  Registry& r = Registry::Instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const ResourceEntry& e : entries) {
    const Key key{e.type, e.id};
    r.compiled[key] = e.bytes;
    r.decoded.erase(key);
  }
}

void RegisterStrings(std::span<const StringEntry> entries) {
  Registry& r = Registry::Instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const StringEntry& e : entries) r.strings[e.id] = e.text ? e.text : L"";
}

std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id) {
  Registry& r = Registry::Instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  return FindLocked(r, Key{std::string(type), id});
}

std::shared_ptr<const Image> LoadImageResource(std::string_view type, int id) {
  if (type != kResourcePng && type != kResourceBitmap && type != kResourceIcon) return nullptr;
  Registry& r = Registry::Instance();
  const Key key{std::string(type), id};
  std::span<const uint8_t> bytes;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (auto it = r.decoded.find(key); it != r.decoded.end()) return it->second;
    auto found = FindLocked(r, key);
    if (!found) return nullptr;
    bytes = *found;  // compiled-in or kept override bytes: valid after unlocking
  }
  g_decodes.fetch_add(1, std::memory_order_relaxed);
  auto image = Image::FromBytes(bytes);
  if (!image) return nullptr;
  std::lock_guard<std::mutex> lock(r.mutex);
  // Another thread may have decoded it meanwhile; everyone shares the first.
  return r.decoded.try_emplace(key, image).first->second;
}

std::wstring LoadString(UINT id) {
  Registry& r = Registry::Instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.strings.find(id);
  return it == r.strings.end() ? std::wstring() : it->second;
}

void SetResourceOverrideFolder(const std::filesystem::path& folder) {
  Registry& r = Registry::Instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.override_folder = folder;
  r.decoded.clear();
  // Bytes already handed out stay alive (a moved vector keeps its buffer); only new look-ups
  // use the folder.
  for (auto& [key, bytes] : r.overrides)
    if (bytes) r.retired.push_back(std::move(*bytes));
  r.overrides.clear();
}

std::optional<FileVersion> GetFileVersion() {
  auto bytes = FindResource(kResourceVersion, 1);
  if (!bytes || bytes->size() < 8) return std::nullopt;
  auto part = [&](size_t i) {
    return static_cast<uint16_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
  };
  return FileVersion{part(0), part(1), part(2), part(3)};
}

size_t DecodedImageBytes() {
  Registry& r = Registry::Instance();
  std::vector<std::shared_ptr<const Image>> images;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [key, image] : r.decoded) images.push_back(image);
  }
  size_t total = 0;
  for (const auto& image : images) total += image->MemoryBytes();
  return total;
}

uint64_t ImageDecodeCount() { return g_decodes.load(std::memory_order_relaxed); }

}  // namespace beamora::ui
