/*
 * Reads XML text into a flat list of start and end nodes whose names and attribute text are views
 * into the parsed text, then links that list into a tree. XmlParse scans once for tags, skipping
 * comments, processing instructions and stray '<', and gives each empty element a start node plus
 * a synthetic end node. XmlProcessNodes walks the list with a stack of open elements to set
 * parent, child, sibling and match links. XmlLookupNamespace then climbs those parent links
 * through the declarations that XmlResolveNamespace recorded on each start node.
 */
#include "Xml.h"

#include <array>

#include "UpnpText.h"

namespace castlink {
namespace {

bool IsNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// The name is split at the first colon: "s:Envelope" gives prefix "s" and name "Envelope"; without
// a colon the prefix is left as it was.
void SplitName(std::string_view full, XmlNode* node) {
  const size_t colon = full.find(':');
  if (colon == std::string_view::npos) {
    node->name = full;
  } else {
    node->prefix = full.substr(0, colon);
    node->name = full.substr(colon + 1);
  }
}

struct Entity {
  char c;
  std::string_view text;
};
constexpr std::array<Entity, 5> kEntities = {
    {{'"', "&quot;"}, {'\'', "&apos;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}}};

}  // namespace

const XmlNode* XmlDocument::Root() const {
  for (const XmlNode& node : nodes_) {
    // Returns the first start node whose name does not begin with '!', so a leading "<!DOCTYPE
    // ...>" is passed over.
    if (node.start && !node.name.starts_with('!')) return &node;
  }
  return nullptr;
}

XmlDocument XmlParse(std::string_view text) {
  XmlDocument document(text);
  auto& nodes = document.nodes();
  size_t at = text.find('<');
  if (at == std::string_view::npos) {
    nodes.emplace_back();
    return document;
  }
  while (at != std::string_view::npos) {
    // The cap is checked before each tag; the truncated flag surfaces later as kXmlTooManyNodes
    // from XmlProcessNodes.
    if (nodes.size() == kXmlMaxNodes) {
      document.set_truncated();
      break;
    }
    const size_t piece = at + 1;
    // A comment is skipped through its "-->"; an unterminated comment ends the scan.
    if (text.substr(piece).starts_with("!--")) {
      const size_t end = text.find("-->", piece + 3);
      if (end == std::string_view::npos) break;
      at = text.find('<', end + 3);
      continue;
    }
    const size_t next = text.find('<', piece);
    const size_t close = text.find('>', piece);
    // A '<' that no '>' closes before the next '<' is no tag.
    if (close == std::string_view::npos || (next != std::string_view::npos && close > next) ||
        piece >= text.size() || text[piece] == '?') {
      at = next;
      continue;
    }
    std::string_view tag = text.substr(piece, close - piece);
    const bool end_tag = tag.starts_with('/');
    if (end_tag) tag.remove_prefix(1);
    size_t name_end = 0;
    while (name_end < tag.size() && !IsNameEnd(tag[name_end])) ++name_end;
    XmlNode node;
    SplitName(tag.substr(0, name_end), &node);
    if (end_tag) {
      node.start = false;
      // An end node's position is at its '<', while a start node's is just past its '>'. Example:
      // in "<a>hi</a>" the start is at 3 and the end at 5, so XmlReadInner yields "hi".
      node.position = at;
      nodes.push_back(node);
    } else {
      // "<br/>" gives the tag "br/": the slash is cut from the attribute text, and an end node at
      // the same position follows, so the inner text is empty.
      const bool empty_element = tag.ends_with('/');
      node.position = close + 1;
      std::string_view attributes = tag.substr(name_end);
      if (empty_element) attributes.remove_suffix(1);
      node.attribute_text = attributes;
      nodes.push_back(node);
      if (empty_element) {
        if (nodes.size() == kXmlMaxNodes) {
          document.set_truncated();
          break;
        }
        XmlNode end = node;
        end.start = false;
        end.attribute_text = {};
        end.position = close + 1;
        nodes.push_back(end);
      }
    }
    at = next;
  }
  // The next links are set only after the last push_back, which could have moved the vector's
  // elements.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  return document;
}

// Returns 0 when every start has its end, and -1 for an end with nothing open. It returns -2 for
// an end whose name differs from the open element's, -3 for elements left open, and kXmlTooDeep or
// kXmlTooManyNodes. Names are compared without prefixes, so "<s:a></t:a>" matches.
int XmlProcessNodes(XmlDocument& document) {
  struct Open {
    XmlNode* node;
    XmlNode* last_child;
  };
  std::vector<Open> stack;
  XmlNode* last_top = nullptr;  // the last top-level start node
  for (XmlNode& node : document.nodes()) {
    // Declarations such as "<!DOCTYPE>" and nameless tags such as "<>" take no part in the tree.
    if (node.name.starts_with('!') || node.name.empty()) continue;
    if (node.start) {
      node.parent = stack.empty() ? nullptr : stack.back().node;
      // Holds the previous sibling at this level: last_top at the top level, otherwise the open
      // element's last child. A first child is also stored in its parent.
      XmlNode*& previous = stack.empty() ? last_top : stack.back().last_child;
      if (previous) {
        previous->next_sibling = &node;
      } else if (node.parent) {
        node.parent->first_child = &node;
      }
      previous = &node;
      if (stack.size() == kXmlMaxDepth) return kXmlTooDeep;
      stack.push_back({&node, nullptr});
      continue;
    }
    if (stack.empty()) return -1;
    XmlNode* open = stack.back().node;
    stack.pop_back();
    if (open->name != node.name) return -2;
    open->match = &node;
    node.parent = open->parent;
  }
  // Truncation is reported ahead of the elements it leaves unclosed.
  if (document.truncated()) return kXmlTooManyNodes;
  return stack.empty() ? 0 : -3;
}

void XmlResolveNamespace(XmlDocument& document) {
  for (XmlNode& node : document.nodes()) {
    if (!node.start) continue;
    node.namespaces.clear();
    for (const XmlAttribute& attribute : XmlGetAttributes(node)) {
      // The default namespace is stored under "xmlns", the key XmlLookupNamespace uses for an
      // empty prefix.
      if (attribute.prefix.empty() && attribute.name == "xmlns") {
        node.namespaces.emplace_back("xmlns", attribute.value);
      } else if (attribute.prefix == "xmlns") {
        node.namespaces.emplace_back(attribute.name, attribute.value);
      }
    }
  }
}

std::string_view XmlLookupNamespace(const XmlNode& node, std::string_view prefix) {
  if (prefix.empty()) prefix = "xmlns";
  // The nearest declaration up the parent chain wins; an unknown prefix gives an empty view.
  for (const XmlNode* at = &node; at; at = at->parent) {
    for (const auto& [declared, uri] : at->namespaces) {
      if (declared == prefix) return uri;
    }
  }
  return {};
}

// Example: ` a="1" b:c='x y' d` gives a=1, c with prefix b and value "x y", and d with an empty
// value; a quote left open runs to the end of the text.
std::vector<XmlAttribute> XmlGetAttributes(const XmlNode& node) {
  std::vector<XmlAttribute> attributes;
  const std::string_view text = node.attribute_text;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  while (true) {
    skip_blanks();
    if (i >= text.size()) break;
    const size_t name_start = i;
    while (i < text.size() && !IsBlank(text[i]) && text[i] != '=') ++i;
    const std::string_view full = text.substr(name_start, i - name_start);
    skip_blanks();
    std::string_view value;
    if (i < text.size() && text[i] == '=') {
      ++i;
      skip_blanks();
      const size_t value_start = i;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i];
        const size_t end = text.find(quote, i + 1);
        i = end == std::string_view::npos ? text.size() : end + 1;
      } else {
        while (i < text.size() && !IsBlank(text[i])) ++i;
      }
      value = TrimString(text.substr(value_start, i - value_start));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
    }
    if (full.empty()) {
      ++i;  // a stray '=' without a name
      continue;
    }
    XmlAttribute attribute;
    const size_t colon = full.find(':');
    if (colon == std::string_view::npos) {
      attribute.name = full;
    } else {
      attribute.prefix = full.substr(0, colon);
      attribute.name = full.substr(colon + 1);
    }
    attribute.value = value;
    attributes.push_back(attribute);
  }
  return attributes;
}

std::string_view XmlReadInner(const XmlDocument& document, const XmlNode& node) {
  // An end node, a node without a match, or a match positioned before the start gives an empty
  // view.
  if (!node.start || !node.match || node.match->position < node.position) return {};
  return document.text().substr(node.position, node.match->position - node.position);
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(XmlEscapeLength(text));
  for (char c : text) {
    bool replaced = false;
    for (const Entity& entity : kEntities) {
      if (c == entity.c) {
        out.append(entity.text);
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(c);
  }
  return out;
}

size_t XmlEscapeLength(std::string_view text) {
  size_t length = 0;
  for (char c : text) {
    size_t add = 1;
    for (const Entity& entity : kEntities) {
      if (c == entity.c) add = entity.text.size();
    }
    length += add;
  }
  return length;
}

// Decodes the five entities in place and returns the new length. Each entity shrinks to one
// character, so writes never get ahead of reads. Any other '&' sequence, numeric references
// included, is copied unchanged.
size_t XmlUnescape(char* text, size_t length) {
  size_t out = 0;
  for (size_t i = 0; i < length;) {
    bool replaced = false;
    if (text[i] == '&') {
      const std::string_view rest(text + i, length - i);
      for (const Entity& entity : kEntities) {
        if (rest.starts_with(entity.text)) {
          text[out++] = entity.c;
          i += entity.text.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) text[out++] = text[i++];
  }
  return out;
}

void XmlUnescape(std::string* text) { text->resize(XmlUnescape(text->data(), text->size())); }

}  // namespace castlink
