// Namespace-aware access to pugixml trees for the export (pugixml keeps
// qualified names and does not resolve prefixes), and the white-space test of
// the comparison. Internal to export/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "docx/docx.h"
#include "texts/space.h"

namespace exporter {

inline constexpr const char* W_NS = docx::W;
inline constexpr const char* MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The export's short name for the texts' white space (the tokenizer's).
inline constexpr bool isWs(char16_t c) { return texts::isWhiteSpace(c); }

// Characters XML 1.0 cannot carry (and carriage returns, which a reader
// would turn into line feeds) become spaces, one for one, so offsets hold.
inline std::u16string xmlSafe(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if ((c < 0x20 && c != u'\t' && c != u'\n') || c == u'\r')
      c = u' ';
    else if (c == 0xFFFE || c == 0xFFFF)
      c = 0xFFFD;
  return out;
}

using docx::localName;

inline std::string_view prefixOf(pugi::xml_node n) {
  std::string_view q = n.name();
  std::size_t c = q.find(':');
  return c == std::string_view::npos ? std::string_view() : q.substr(0, c);
}

// The namespace URI bound to `prefix` ("" for the default namespace) in the
// scope of `n`, or empty when none is.
inline std::string_view nsUri(pugi::xml_node n, std::string_view prefix) {
  std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (pugi::xml_node p = n; p && p.type() == pugi::node_element; p = p.parent()) {
    if (pugi::xml_attribute a = p.attribute(attr.c_str())) return a.value();
  }
  return {};
}

// The root element of the tree `n` belongs to.
inline pugi::xml_node docElement(pugi::xml_node n) {
  for (pugi::xml_node c : n.root().children())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// One tree's view of the Word namespace: the prefix bound to it at the root,
// and the prefixes that elements below the root declare again (only names
// with one of those need their prefix resolved element by element; drawings
// commonly declare a:, pic: and the like where they stand).
//
// The reader's docx::Ns binds the elements' prefixes once, for a tree that
// does not change (an element moved after that keeps the binding of where it
// was); this one resolves a scoped prefix where the element stands when
// asked, since the export moves elements between scopes, serves trees it
// builds itself (the plain document from a PDF) and names new elements.
class Ns {
 public:
  explicit Ns(pugi::xml_node anyNode);
  // True when `n` is an element of the Word namespace with local name `local`.
  bool isW(pugi::xml_node n, std::string_view local) const;
  bool inW(pugi::xml_node n) const;
  // The qualified name for a new Word element in this tree.
  std::string qn(std::string_view local) const {
    return wPrefix_.empty() ? std::string(local) : wPrefix_ + ":" + std::string(local);
  }
  // The qualified name for a new Word attribute (unprefixed attributes are in
  // no namespace, so a tree with Word as its default namespace still gets w:).
  std::string aqn(std::string_view local) const {
    return (wPrefix_.empty() ? std::string("w") : wPrefix_) + ":" + std::string(local);
  }
  // The Word attribute `local` of `n` (or the one literally named w:local).
  pugi::xml_attribute wa(pugi::xml_node n, std::string_view local) const;

 private:
  std::string wPrefix_ = "w";
  std::vector<std::string> scoped_;  // prefixes declared below the root ("" for a default namespace)
};

// Unlinks `n` from its parent and frees it with everything below it, leaves
// first: pugixml frees a subtree by recursion, one frame per level, which a
// hostile nesting could run off the end of the stack.
inline void removeTree(pugi::xml_node n) {
  if (!n || !n.parent()) return;
  pugi::xml_node cur = n;
  for (;;) {
    while (cur.first_child()) cur = cur.first_child();
    if (cur == n) break;
    pugi::xml_node up = cur.parent();
    up.remove_child(cur);
    cur = up;
  }
  n.parent().remove_child(n);
}

// The next or previous sibling that is an element (white-space text between
// elements, when the parser kept it, is passed over).
inline pugi::xml_node nextElement(pugi::xml_node n) {
  for (n = n.next_sibling(); n && n.type() != pugi::node_element; n = n.next_sibling()) {
  }
  return n;
}
inline pugi::xml_node prevElement(pugi::xml_node n) {
  for (n = n.previous_sibling(); n && n.type() != pugi::node_element; n = n.previous_sibling()) {
  }
  return n;
}

}  // namespace exporter
