// Any bytes as a file of the resource override folder: the first byte picks which file
// (PNG/1.png, ICON/1.png or BITMAP/1.bmp; VERSION/1 is no override and must change nothing),
// the rest is its content. Finding and decoding it fail cleanly or give sane values; the
// compiled-in resource stays reachable.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "beamora/ui/Resources.h"

namespace {

const uint8_t kCompiled[] = {1, 0, 2, 0, 3, 0, 4, 0};

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    std::string templ =
        (std::filesystem::temp_directory_path() / "ui-resource-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    for (const char* type : {"PNG", "ICON", "BITMAP", "VERSION"}) {
      std::filesystem::create_directory(std::filesystem::path(templ) / type);
    }
    static const beamora::ui::ResourceEntry entries[] = {{"VERSION", 1, kCompiled}};
    beamora::ui::RegisterResources(entries);
    return std::filesystem::path(templ);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kFiles[][2] = {{"PNG", "PNG/1.png"},
                                          {"ICON", "ICON/1.png"},
                                          {"BITMAP", "BITMAP/1.bmp"},
                                          {"VERSION", "VERSION/1"}};
  const auto& file = kFiles[data[0] % 4];
  const std::filesystem::path path = Folder() / file[1];
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  beamora::ui::SetResourceOverrideFolder(Folder());
  const std::string_view type = file[0];
  const auto bytes = beamora::ui::FindResource(type, 1);
  if (type == "VERSION") {
    const auto version = beamora::ui::GetFileVersion();
    if (!bytes || bytes->size() != sizeof kCompiled || !version || version->major != 1 ||
        version->revision != 4) {
      std::abort();
    }
  } else if (bytes && bytes->size() != size - 1) {
    std::abort();
  } else if (auto image = beamora::ui::LoadImageResource(type, 1)) {
    if (image->width() <= 0 || image->height() <= 0) std::abort();
  }
  std::filesystem::remove(path);
  beamora::ui::SetResourceOverrideFolder({});
  const auto compiled = beamora::ui::FindResource("VERSION", 1);
  if (!compiled || compiled->size() != sizeof kCompiled) std::abort();
  return 0;
}
