// XML parsing and a small namespace layer over pugixml, which keeps names as
// written and does not resolve prefixes.
//
// Ns scans a part once: prefixes declared only on the document element (the
// common case: w, r, wp, a, ...) resolve with one map look-up; a prefix that
// is declared anywhere below it is resolved by walking up the ancestors, so a
// redeclaration inside the tree is honoured.
#include <cstring>
#include <optional>

#include "docx/docx.h"
#include "docx/docx_internal.h"
#include "texts/texts.h"

namespace docx {

namespace {

constexpr const char* XML_NS = "http://www.w3.org/XML/1998/namespace";

// The prefix an xmlns attribute declares: "" for xmlns, "p" for xmlns:p;
// false when the attribute is no declaration.
bool declaredPrefix(const char* an, std::string_view& prefix) {
  if (std::strncmp(an, "xmlns", 5) != 0) return false;
  if (an[5] == 0) {
    prefix = std::string_view();
    return true;
  }
  if (an[5] != ':') return false;
  prefix = std::string_view(an + 6);
  return true;
}

std::string_view prefixOf(const char* qname) {
  const char* c = std::strchr(qname, ':');
  return c ? std::string_view(qname, std::size_t(c - qname)) : std::string_view();
}

}  // namespace

Ns::Ns(const pugi::xml_document& doc) {
  pugi::xml_node root = doc.document_element();
  if (!root) return;
  for (pugi::xml_attribute a : root.attributes()) {
    std::string_view p;
    if (declaredPrefix(a.name(), p)) rootDecl_[std::string(p)] = a.value();
  }
  // Iterative preorder walk below the document element: hostile nesting
  // cannot exhaust the stack.
  pugi::xml_node n = root.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      for (pugi::xml_attribute a : n.attributes()) {
        std::string_view p;
        if (declaredPrefix(a.name(), p)) scoped_[std::string(p)] = true;
      }
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
    }
    while (n && !n.next_sibling() && n != root) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  if (!scoped_.empty()) bindScoped(root);
}

namespace {

std::string boundKey(pugi::xml_node el, std::string_view prefix) {
  const void* p = el.internal_object();
  std::string k(reinterpret_cast<const char*>(&p), sizeof p);
  k += prefix;
  return k;
}

}  // namespace

// One preorder walk with the bindings in force, entering and leaving each
// element; records the binding of every scoped prefix an element names.
void Ns::bindScoped(pugi::xml_node root) {
  std::unordered_map<std::string, std::string_view> now;
  for (auto& [p, u] : rootDecl_)
    if (scoped_.count(p)) now[p] = u;
  struct Undo {
    std::string prefix;
    std::optional<std::string_view> old;
  };
  struct Frame {
    pugi::xml_node el;
    std::vector<Undo> undo;
  };
  std::vector<Frame> stack;
  auto enter = [&](pugi::xml_node el) {
    Frame f{el, {}};
    if (el != root) {
      for (pugi::xml_attribute a : el.attributes()) {
        std::string_view p;
        if (!declaredPrefix(a.name(), p)) continue;
        std::string key(p);
        auto it = now.find(key);
        f.undo.push_back({key, it == now.end() ? std::nullopt : std::optional<std::string_view>(it->second)});
        now[key] = a.value();
      }
    }
    auto record = [&](std::string_view p) {
      std::string key(p);
      if (!scoped_.count(key)) return;
      auto it = now.find(key);
      bound_[boundKey(el, p)] = it == now.end() ? std::string_view() : it->second;
    };
    record(prefixOf(el.name()));
    for (pugi::xml_attribute a : el.attributes()) {
      const char* an = a.name();
      const char* c = std::strchr(an, ':');
      if (c && std::string_view(an, std::size_t(c - an)) != "xmlns") record(std::string_view(an, std::size_t(c - an)));
    }
    stack.push_back(std::move(f));
  };
  auto leave = [&]() {
    for (auto u = stack.back().undo.rbegin(); u != stack.back().undo.rend(); ++u) {
      if (u->old)
        now[u->prefix] = *u->old;
      else
        now.erase(u->prefix);
    }
    stack.pop_back();
  };
  // Explicit walk: `cur` is the element just entered; children come next, then
  // siblings, leaving elements on the way up.
  enter(root);
  pugi::xml_node cur = root;
  for (;;) {
    pugi::xml_node child = cur.first_child();
    while (child && child.type() != pugi::node_element) child = child.next_sibling();
    if (child) {
      enter(child);
      cur = child;
      continue;
    }
    // No element child: leave cur and move to the next element sibling up the tree.
    for (;;) {
      leave();
      if (cur == root) return;
      pugi::xml_node sib = cur.next_sibling();
      while (sib && sib.type() != pugi::node_element) sib = sib.next_sibling();
      if (sib) {
        enter(sib);
        cur = sib;
        break;
      }
      cur = cur.parent();
    }
  }
}

std::string_view Ns::uri(pugi::xml_node el, std::string_view prefix) const {
  if (prefix == "xml") return XML_NS;
  std::string key(prefix);
  if (scoped_.count(key)) {
    auto it = bound_.find(boundKey(el, prefix));
    if (it != bound_.end()) return it->second;
    // A prefix the element does not name itself: look it up through the ancestors.
    for (pugi::xml_node n = el; n && n.type() == pugi::node_element; n = n.parent()) {
      for (pugi::xml_attribute a : n.attributes()) {
        std::string_view p;
        if (declaredPrefix(a.name(), p) && p == prefix) return a.value();
      }
    }
    return {};
  }
  auto it = rootDecl_.find(key);
  return it == rootDecl_.end() ? std::string_view() : std::string_view(it->second);
}

std::string_view Ns::nsOf(pugi::xml_node el) const { return uri(el, prefixOf(el.name())); }

bool Ns::isW(pugi::xml_node el, std::string_view local) const {
  return el.type() == pugi::node_element && localName(el) == local && nsOf(el) == W;
}

namespace {

// pugixml's node and attribute records on a 64-bit build.
constexpr std::size_t NODE_BYTES = 64, ATTR_BYTES = 40;

// The memory of a parsed tree, and its deepest nesting (the document
// element at 1), in one iterative walk.
struct TreeShape {
  std::size_t weight = 0;
  std::size_t depth = 0;
};

TreeShape treeShape(const pugi::xml_document& doc) {
  TreeShape t;
  pugi::xml_node root = doc.root();
  pugi::xml_node n = root.first_child();
  std::size_t depth = 1;
  while (n) {
    t.weight += NODE_BYTES;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) t.weight += ATTR_BYTES;
    if (depth > t.depth) t.depth = depth;
    if (n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n != root && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n == root) break;
    n = n.next_sibling();
  }
  return t;
}

}  // namespace

void tooLarge() {
  throw texts::UserError(texts::tx("The file is too large: Bivera compares documents of up to a few thousand pages."));
}

void chargeXml(std::string_view text, XmlBudget& budget) {
  const char* p = text.data();
  const char* end = p + text.size();
  std::uint64_t tags = 0, attrs = 0;
  for (; p < end; ++p) {
    tags += *p == '<';
    attrs += *p == '=';
  }
  budget.tags += tags;
  budget.attrs += attrs;
  if (budget.tags > MAX_XML_TAGS || budget.attrs > MAX_XML_ATTRS) tooLarge();
}

Xml parseXml(std::string text) {
  Xml x;
  x.text = std::make_unique<std::string>(std::move(text));
  x.doc = std::make_unique<pugi::xml_document>();
  // No parse_doctype: a DTD is skipped, never applied; pugixml expands only the
  // predefined entities and character references. Whitespace-only text is kept
  // where it is an element's only content (w:t holding a single space).
  unsigned opts = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol |
                  pugi::parse_ws_pcdata_single;
  // A malformed part keeps what was read before the fault.
  x.doc->load_buffer_inplace(x.text->data(), x.text->size(), opts, pugi::encoding_utf8);
  TreeShape shape = treeShape(*x.doc);
  if (shape.depth > MAX_XML_DEPTH) tooLarge();
  x.ns = Ns(*x.doc);
  x.weight = x.text->capacity() + shape.weight;
  return x;
}

std::string_view localName(const char* qname) {
  const char* c = std::strchr(qname, ':');
  return c ? std::string_view(c + 1) : std::string_view(qname);
}

namespace {

std::optional<std::string_view> nsAttr(const Ns& ns, pugi::xml_node el, std::string_view name, const char* uri,
                                       const char* literalPrefix) {
  if (!el) return std::nullopt;
  for (pugi::xml_attribute a : el.attributes()) {
    const char* an = a.name();
    const char* c = std::strchr(an, ':');
    if (!c || std::string_view(c + 1) != name) continue;
    std::string_view p(an, std::size_t(c - an));
    if (p == "xmlns") continue;
    if (ns.uri(el, p) == uri) return std::string_view(a.value());
  }
  std::string lit = std::string(literalPrefix) + std::string(name);
  pugi::xml_attribute a = el.attribute(lit.c_str());
  if (a) return std::string_view(a.value());
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> wa(const Ns& ns, pugi::xml_node el, std::string_view name) {
  return nsAttr(ns, el, name, W, "w:");
}

std::optional<std::string_view> rid(const Ns& ns, pugi::xml_node el, std::string_view name) {
  return nsAttr(ns, el, name, RNS, "r:");
}

std::vector<pugi::xml_node> kids(pugi::xml_node el, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c) == local) out.push_back(c);
  return out;
}

pugi::xml_node kid(pugi::xml_node el, std::string_view local) {
  for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c) == local) return c;
  return {};
}

bool on(const Ns& ns, pugi::xml_node prop) {
  auto v = wa(ns, prop, "val");
  if (!v) return true;
  return !(*v == "0" || *v == "false" || *v == "off" || *v == "none");
}

}  // namespace docx
