// The Word-namespace view of one tree: the prefix is read once from the root;
// prefixes are resolved element by element only in the rare tree that declares
// namespaces below its root.
#include <algorithm>
#include <cstring>

#include "export/xml_internal.h"

namespace exporter {

// Construction scans the whole tree once to fill wPrefix_ and scoped_, and the lookups then rely
// on both. Most prefixes are settled by a string compare; one found in scoped_ makes inW climb the
// ancestors through nsUri. A prefix first declared below the root after construction goes
// unnoticed.
Ns::Ns(pugi::xml_node anyNode) {
  pugi::xml_node root = docElement(anyNode);
  for (pugi::xml_attribute a : root.attributes()) {
    std::string_view name = a.name();
    // With no match at the root, wPrefix_ keeps its initial "w".
    if (std::strcmp(a.value(), W_NS) != 0) continue;
    if (name == "xmlns") {
      wPrefix_.clear();
      break;
    }
    if (name.substr(0, 6) == "xmlns:") {
      wPrefix_ = std::string(name.substr(6));
      break;
    }
  }
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_element) {
      for (pugi::xml_attribute a : n.attributes()) {
        std::string_view name = a.name();
        if (name.substr(0, 5) != "xmlns" || (name.size() > 5 && name[5] != ':')) continue;
        // "xmlns:a" gives "a"; plain "xmlns" gives the empty prefix.
        std::string prefix(name.size() > 5 ? name.substr(6) : std::string_view());
        if (std::find(scoped_.begin(), scoped_.end(), prefix) == scoped_.end()) scoped_.push_back(prefix);
      }
    }
    // Depth-first walk without recursion.
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    // Climbing back to the root means its last subtree is done.
    if (!n || n == root) break;
    n = n.next_sibling();
  }
}

bool Ns::isW(pugi::xml_node n, std::string_view local) const {
  if (n.type() != pugi::node_element || localName(n) != local) return false;
  return inW(n);
}

bool Ns::inW(pugi::xml_node n) const {
  if (n.type() != pugi::node_element) return false;
  std::string_view prefix = prefixOf(n);
  // A redeclared prefix, even wPrefix_ itself, may mean another namespace here.
  for (const std::string& p : scoped_)
    if (p == prefix) return nsUri(n, prefix) == W_NS;
  return prefix == wPrefix_;
}

pugi::xml_attribute Ns::wa(pugi::xml_node n, std::string_view local) const {
  // For an empty or "w" prefix, aqn would build the same name as the fallback.
  if (!wPrefix_.empty() && wPrefix_ != "w") {
    if (pugi::xml_attribute a = n.attribute(aqn(local).c_str())) return a;
  }
  return n.attribute(("w:" + std::string(local)).c_str());
}

}  // namespace exporter
