// Arbitrary bytes as DIDL-Lite metadata a renderer reports: every item and container is read
// without leaving the text, and class texts map to a known class or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DidlObject.h"
#include "Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  castlink::XmlDocument document = castlink::XmlParse(text);
  const int balance = castlink::XmlProcessNodes(document);
  if (balance == castlink::kXmlTooDeep || document.truncated()) return 0;
  castlink::XmlResolveNamespace(document);
  const castlink::XmlNode* root = document.Root();
  for (const castlink::XmlNode* node = root ? root->first_child : nullptr; node;
       node = node->next_sibling) {
    if (node->name == "item" || node->name == "container") {
      if (!castlink::DidlParseObject(document, *node)) __builtin_trap();
    }
  }
  castlink::DidlParseClass(text);
  return 0;
}
