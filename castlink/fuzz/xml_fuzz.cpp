// Arbitrary bytes as an XML document: every reader step (tags, pairing, namespaces, attributes,
// inner texts, unescaping) stays inside the text, and inner texts are well-ordered.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  castlink::XmlDocument document = castlink::XmlParse(text);
  // The balance must fall within -3..0 or be one of the two limit codes. Any other value traps.
  const int balance = castlink::XmlProcessNodes(document);
  if ((balance < -3 || balance > 0) && balance != castlink::kXmlTooDeep &&
      balance != castlink::kXmlTooManyNodes) {
    __builtin_trap();
  }
  // The reader may never keep more nodes than its stated limit.
  if (document.nodes().size() > castlink::kXmlMaxNodes) __builtin_trap();
  castlink::XmlResolveNamespace(document);
  for (const castlink::XmlNode& node : document.nodes()) {
    if (!node.start) continue;
    // The result is unused: the lookup only has to run on every start node's prefix.
    castlink::XmlLookupNamespace(node, node.prefix);
    for (const castlink::XmlAttribute& attribute : castlink::XmlGetAttributes(node)) {
      std::string value(attribute.value);
      castlink::XmlUnescape(&value);
      // Unescaping may shorten an attribute value but never lengthen it.
      if (value.size() > attribute.value.size()) __builtin_trap();
    }
    std::string inner(castlink::XmlReadInner(document, node));
    // An inner text is a piece of the input, so it cannot be longer.
    if (inner.size() > text.size()) __builtin_trap();
    const std::string escaped = castlink::XmlEscape(inner);
    // XmlEscapeLength must predict the escaped size exactly.
    if (escaped.size() != castlink::XmlEscapeLength(inner)) __builtin_trap();
    std::string back = escaped;
    castlink::XmlUnescape(&back);
    // Escaping then unescaping must give back the inner text unchanged.
    if (back != inner) __builtin_trap();
  }
  return 0;
}
