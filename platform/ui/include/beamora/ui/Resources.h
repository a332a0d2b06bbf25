#pragma once
// The program's resources: one registry of compiled-in tables, found by (type, id) as bytes,
// with images decoded once and shared by every control that shows them. Types are texts:
// "PNG" (PNG files), "BITMAP" (BMP files), "ICON" (PNG files), "VERSION" (the file version
// block). String tables are kept apart (LoadString).
//
// An override folder re-skins the program without rebuilding it: a file
// <folder>/<type>/<id>.png (PNG, ICON) or <folder>/BITMAP/<id>.bmp replaces the compiled-in
// resource of that type and id. Any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "beamora/ui/Image.h"
#include "beamora/ui/Types.h"

namespace beamora::ui {

inline constexpr std::string_view kResourcePng = "PNG";
inline constexpr std::string_view kResourceBitmap = "BITMAP";
inline constexpr std::string_view kResourceIcon = "ICON";
inline constexpr std::string_view kResourceVersion = "VERSION";

// One compiled-in resource; the bytes stay valid for the life of the process.
struct ResourceEntry {
  const char* type;
  int id;
  std::span<const uint8_t> bytes;
};

struct StringEntry {
  UINT id;
  const wchar_t* text;
};

// Adds the entries; an entry of a type and id already registered replaces it (and drops its
// decoded image).
void RegisterResources(std::span<const ResourceEntry> entries);
void RegisterStrings(std::span<const StringEntry> entries);

// The bytes of a resource, from the override folder when it holds one; nullopt when neither
// has it or the bytes are empty.
std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id);
// The decoded image of a "PNG", "BITMAP" or "ICON" resource, decoded on first use and shared;
// null when missing or not decodable.
std::shared_ptr<const Image> LoadImageResource(std::string_view type, int id);
// The text of a string-table id; empty when there is none.
std::wstring LoadString(UINT id);

// Empty path = no override folder. Drops every decoded image.
void SetResourceOverrideFolder(const std::filesystem::path& folder);

struct FileVersion {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
};
// The file version of "VERSION" resource 1 (four little-endian 16-bit parts); nullopt without.
std::optional<FileVersion> GetFileVersion();

// Bytes held by decoded images (their colour-keyed copies included).
size_t DecodedImageBytes();
// Images decoded from resource bytes since the process started: a window opened a second time
// over the same images adds none (override folder changes and re-registered entries do).
uint64_t ImageDecodeCount();

}  // namespace beamora::ui
