// Helpers shared by the readers of this folder; not part of its interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "docx/docx.h"

namespace docx {

// A decimal number as written (leading blanks and "+" allowed, trailing text
// ignored); nullopt when there is none or it is not finite.
std::optional<double> parseNumber(std::optional<std::string_view> v);
// The same, truncated to an integer; nullopt beyond +-1e15.
std::optional<long long> parseInteger(std::optional<std::string_view> v);

// `s` cut to at most `n` bytes, at the start of a UTF-8 sequence.
std::string cutUtf8(std::string_view s, std::size_t n);

// Calls fn on every node below `root` (elements, text, everything), in document
// order, without recursion (hostile nesting cannot exhaust the stack).
template <class F>
void forEachNode(pugi::xml_node root, F&& fn) {
  pugi::xml_node n = root.first_child();
  while (n) {
    fn(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    if (n == root) break;
    n = n.next_sibling();
  }
}

// Calls fn on every element below `root`, in document order, without recursion.
template <class F>
void forEachElement(pugi::xml_node root, F&& fn) {
  forEachNode(root, [&](pugi::xml_node n) {
    if (n.type() == pugi::node_element) fn(n);
  });
}

// Milliseconds since 1970 UTC of an ISO 8601 date and time; a date-time
// without an offset is local time. nullopt when the text does not parse.
std::optional<double> parseIsoDate(std::string_view s);

// The concatenated character data of an element's text and CDATA children.
std::string textOf(pugi::xml_node el);

// The first element below `root` named `local` in any namespace, in document
// order, without recursion; an empty node when there is none.
pugi::xml_node firstNamed(pugi::xml_node root, std::string_view local);

}  // namespace docx
