#pragma once
// The stack's small non-validating XML reader: tags are found and paired, namespaces and
// attributes read on demand; entities are left as they stand (callers use XmlUnescape). Every
// text is a view into the parsed text, which must outlive the document.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace castlink {

struct XmlNode {
  std::string_view name;
  std::string_view prefix;  // before ':' in the tag name, empty when none
  bool start = true;        // start tag (or the start half of an empty-element tag)
  // Start tag: the offset of the character after its '>'; end tag: the offset of its '<'.
  size_t position = 0;
  // The tag's text after its name up to (not including) '>' or "/>" (start tags).
  std::string_view attribute_text;
  // Filled by XmlProcessNodes.
  XmlNode* parent = nullptr;
  XmlNode* match = nullptr;         // start node: its end node
  XmlNode* next_sibling = nullptr;  // start node: the next start node with the same parent
  XmlNode* first_child = nullptr;   // start node: its first child start node
  XmlNode* next = nullptr;          // the next node in document order
  // Filled by XmlResolveNamespace: (prefix, URI); the default namespace has prefix "xmlns".
  std::vector<std::pair<std::string_view, std::string_view>> namespaces;
};

// Bounds of every parsed document: a peer's text past them is refused as malformed, so the
// nodes of one parse stay within a few MB however the text is shaped.
inline constexpr size_t kXmlMaxNodes = 16384;
inline constexpr size_t kXmlMaxDepth = 32;
// XmlProcessNodes results past the bounds.
inline constexpr int kXmlTooManyNodes = -4;
inline constexpr int kXmlTooDeep = -5;

struct XmlAttribute {
  std::string_view prefix;
  std::string_view name;
  std::string_view value;
};

class XmlDocument {
 public:
  explicit XmlDocument(std::string_view text) : text_(text) {}
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;
  // Moving keeps every node where it is, so the links between nodes stay valid.
  XmlDocument(XmlDocument&&) = default;

  std::string_view text() const { return text_; }
  // Nodes in document order (a text without '<' has one empty node).
  std::deque<XmlNode>& nodes() { return nodes_; }
  const std::deque<XmlNode>& nodes() const { return nodes_; }
  // The first start node whose name does not begin with '!', or null.
  const XmlNode* Root() const;
  // XmlParse stopped at kXmlMaxNodes: the nodes hold only the text's beginning.
  bool truncated() const { return truncated_; }
  void set_truncated() { truncated_ = true; }

 private:
  std::string_view text_;
  std::deque<XmlNode> nodes_;
  bool truncated_ = false;
};

// Splits the text into tag nodes ('?' pieces and comments are skipped; "/>" gives a start and
// an end node). Never fails; stops after kXmlMaxNodes nodes (truncated()).
XmlDocument XmlParse(std::string_view text);
// Pairs tags and links parents, children and siblings: 0 balanced, -1 an end tag without an
// open element, -2 an end tag whose name differs from the open element (prefixes are not
// compared), -3 elements left open, kXmlTooManyNodes when XmlParse stopped at its bound,
// kXmlTooDeep when elements nest deeper than kXmlMaxDepth (nothing below that depth is linked).
// Nodes named "!..." are passed over.
int XmlProcessNodes(XmlDocument& document);
// Gives each start node its table of xmlns declarations.
void XmlResolveNamespace(XmlDocument& document);
// The namespace URI of prefix (empty: the default namespace) seen from node, nearest
// declaration first; empty when none declares it.
std::string_view XmlLookupNamespace(const XmlNode& node, std::string_view prefix);
// The attributes of a start tag: name = value pairs, blanks around '=' allowed, one pair of
// surrounding quotes removed from the value.
std::vector<XmlAttribute> XmlGetAttributes(const XmlNode& node);
// The text between a start tag and its matching end tag; empty when unmatched.
std::string_view XmlReadInner(const XmlDocument& document, const XmlNode& node);

// Escaping of the five XML characters: " ' & < > as &quot; &apos; &amp; &lt; &gt;.
std::string XmlEscape(std::string_view text);
size_t XmlEscapeLength(std::string_view text);
// Turns the five entities back in place and leaves any other '&' sequence as it is; returns
// the new length (the text shrinks, never grows).
size_t XmlUnescape(char* text, size_t length);
void XmlUnescape(std::string* text);

}  // namespace castlink
