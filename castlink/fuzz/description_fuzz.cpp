// Arbitrary bytes as a renderer's device description or service description: the readers keep
// within the bounds of the XML reader and build only well-linked trees.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CpDevice.h"
#include "MediaRendererCP.h"

namespace {

size_t Walk(const castlink::CpDevice& device, size_t depth) {
  if (depth > 64) __builtin_trap();  // the XML reader's nesting bound keeps trees shallow
  size_t services = device.services.size();
  for (const auto& service : device.services) {
    if (service->device != &device) __builtin_trap();
  }
  for (const auto& embedded : device.embedded) {
    if (embedded->parent != &device) __builtin_trap();
    services += Walk(*embedded, depth + 1);
  }
  return services;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto root = castlink::MediaRendererCP::ParseDescription(
          body, "http://10.0.0.2:49152/desc.xml", 1800, 0x0A000001)) {
    if (root->location != "http://10.0.0.2:49152/desc.xml") __builtin_trap();
    Walk(*root, 0);
  }
  castlink::CpService service;
  if (castlink::MediaRendererCP::ParseServiceDescription(body, &service)) {
    for (const auto& variable : service.state_variables) {
      if (variable.service != &service) __builtin_trap();
    }
  }
  return 0;
}
