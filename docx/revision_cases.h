// Test table: tracked revision marks nested in each other and on paragraph
// marks, with the text each view must read. The model's tests read it
// directly; the export's tests check that applying the revisions to the XML
// reads the same, so the two can never disagree.
#pragma once

#include <string>
#include <vector>

namespace docx::testing {

struct RevisionCase {
  std::string name;
  std::string body;  // the children of w:body
  std::string accept, reject;
};

inline std::vector<RevisionCase> revisionNestings() {
  auto run = [](const std::string& t, bool deleted) {
    return deleted ? "<w:r><w:delText>" + t + "</w:delText></w:r>" : "<w:r><w:t>" + t + "</w:t></w:r>";
  };
  auto mark = [](const std::string& kind, const std::string& inner) {
    return "<w:" + kind + " w:id=\"9\" w:author=\"A\">" + inner + "</w:" + kind + ">";
  };
  auto isDel = [](const std::string& k) { return k == "del" || k == "moveFrom"; };
  auto p = [](const std::string& inner, const std::string& markRPr = "") {
    return "<w:p>" + (markRPr.empty() ? "" : "<w:pPr><w:rPr>" + markRPr + "</w:rPr></w:pPr>") + inner + "</w:p>";
  };
  std::vector<RevisionCase> v;
  // One mark: "x" between two plain words.
  struct One {
    const char *kind, *accept, *reject;
  } ones[] = {
      {"ins", "axb\n", "ab\n"}, {"moveTo", "axb\n", "ab\n"}, {"del", "ab\n", "axb\n"}, {"moveFrom", "ab\n", "axb\n"}};
  for (const One& o : ones)
    v.push_back(
        {o.kind, p(run("a", false) + mark(o.kind, run("x", isDel(o.kind))) + run("b", false)), o.accept, o.reject});
  // Two marks, the first around the second. A deletion inside an insertion
  // is text inserted and later deleted: in neither view. Otherwise the inner
  // mark decides.
  struct Two {
    const char *outer, *inner, *accept, *reject;
  } twos[] = {
      {"ins", "ins", "axb\n", "ab\n"},      {"ins", "moveTo", "axb\n", "ab\n"},
      {"ins", "del", "ab\n", "ab\n"},       {"ins", "moveFrom", "ab\n", "ab\n"},
      {"moveTo", "ins", "axb\n", "ab\n"},   {"moveTo", "moveTo", "axb\n", "ab\n"},
      {"moveTo", "del", "ab\n", "ab\n"},    {"moveTo", "moveFrom", "ab\n", "ab\n"},
      {"del", "ins", "axb\n", "ab\n"},      {"del", "moveTo", "axb\n", "ab\n"},
      {"del", "del", "ab\n", "axb\n"},      {"del", "moveFrom", "ab\n", "axb\n"},
      {"moveFrom", "ins", "axb\n", "ab\n"}, {"moveFrom", "moveTo", "axb\n", "ab\n"},
      {"moveFrom", "del", "ab\n", "axb\n"}, {"moveFrom", "moveFrom", "ab\n", "axb\n"},
  };
  for (const Two& t : twos)
    v.push_back({std::string(t.outer) + "_" + t.inner,
                 p(run("a", false) + mark(t.outer, mark(t.inner, run("x", isDel(t.inner)))) + run("b", false)),
                 t.accept, t.reject});
  // Through a hyperlink, beside kept text of the outer mark, and three deep.
  v.push_back({"ins_hyperlink_del",
               p(run("a", false) + mark("ins", "<w:hyperlink>" + mark("del", run("x", true)) + "</w:hyperlink>") +
                 run("b", false)),
               "ab\n", "ab\n"});
  v.push_back({"ins_keeps_its_own_beside_del",
               p(run("a", false) + mark("ins", run("n", false) + mark("del", run("x", true))) + run("b", false)),
               "anb\n", "ab\n"});
  v.push_back({"ins_del_ins",
               p(run("a", false) + mark("ins", mark("del", mark("ins", run("x", false)))) + run("b", false)), "axb\n",
               "ab\n"});
  // Paragraph marks: a mark not in the view joins the paragraph with the next.
  struct Mark {
    const char *name, *rPr, *accept, *reject;
  } marks[] = {
      {"mark_ins", "<w:ins w:id=\"1\"/>", "one\ntwo\n", "onetwo\n"},
      {"mark_moveTo", "<w:moveTo w:id=\"1\"/>", "one\ntwo\n", "onetwo\n"},
      {"mark_del", "<w:del w:id=\"1\"/>", "onetwo\n", "one\ntwo\n"},
      {"mark_moveFrom", "<w:moveFrom w:id=\"1\"/>", "onetwo\n", "one\ntwo\n"},
      {"mark_ins_del", "<w:ins w:id=\"1\"/><w:del w:id=\"2\"/>", "onetwo\n", "onetwo\n"},
      {"mark_moveTo_moveFrom", "<w:moveTo w:id=\"1\"/><w:moveFrom w:id=\"2\"/>", "onetwo\n", "onetwo\n"},
  };
  for (const Mark& m : marks)
    v.push_back({m.name, p(run("one", false), m.rPr) + p(run("two", false)), m.accept, m.reject});
  // A paragraph inserted and later deleted, mark and all.
  v.push_back({"paragraph_inserted_then_deleted",
               p(run("one", false)) +
                   p(mark("ins", mark("del", run("gone", true))), "<w:ins w:id=\"1\"/><w:del w:id=\"2\"/>") +
                   p(run("two", false)),
               "one\ntwo\n", "one\ntwo\n"});
  // Between paragraphs an insertion is read through; anything else is not read.
  v.push_back({"block_ins", mark("ins", p(run("in", false))) + p(run("two", false)), "in\ntwo\n", "in\ntwo\n"});
  v.push_back({"block_del", mark("del", p(run("out", false))) + p(run("two", false)), "two\n", "two\n"});
  return v;
}

}  // namespace docx::testing
