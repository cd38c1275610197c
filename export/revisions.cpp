// Revisions in Word XML: applying the ones a file already carries, and
// writing the differences of a comparison as new ones.
//
// resolveRevisions makes a part read as it does on screen (all accepted or all
// rejected) so that the saved file carries only the comparison's changes.
// markRevisions then works from the pieces of the new version: every piece
// knows its element and its offsets in the new version's text, so inserted
// characters are found by offset, and removed text from the original is
// anchored at the piece (and offset) next to where it stood, in the part
// (header, body, footer) it came from. Runs that hold
// inserted characters or receive a deletion are rebuilt child by child; whole
// paragraphs that are new get an inserted mark, whole removed paragraphs come
// back as paragraphs with a deleted mark.
//
// Invariants: nodes are never freed while handles to them are listed; they are
// parked under a holder node and dropped at the end, so "was it removed
// already" can always be asked. Revision ids grow by one per element created,
// in creation order, starting above every numeric w:id in the trees touched.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "export/export.h"
#include "export/xml_internal.h"
#include "texts/utf8.h"

namespace exporter {

namespace {

// Pre-order walk over the elements below `top` (not `top` itself), with
// their depth below it (children of `top` are at 1); `fn` may not change the
// tree. Iterative: no nesting can exhaust the stack.
template <class Fn>
void eachElementDepth(pugi::xml_node top, Fn fn) {
  pugi::xml_node n = top.first_child();
  int depth = 1;
  while (n) {
    if (n.type() == pugi::node_element) fn(n, depth);
    if (n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n && n != top && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (!n || n == top) break;
    n = n.next_sibling();
  }
}

template <class Fn>
void eachElement(pugi::xml_node top, Fn fn) {
  eachElementDepth(top, [&](pugi::xml_node n, int) { fn(n); });
}

// Removed nodes wait here until the end of the call (see the invariants).
// Every element put here is remembered with all its descendants, so asking
// whether a node was removed costs one look-up however deep it stands.
class Trash {
 public:
  explicit Trash(pugi::xml_node anyNode) : doc_(anyNode.root()) {
    bin_ = doc_.append_child(pugi::node_element);
    bin_.set_name("bivera-removed");
  }
  ~Trash() { removeTree(bin_); }
  Trash(const Trash&) = delete;
  Trash& operator=(const Trash&) = delete;
  void put(pugi::xml_node n) {
    gone_.insert(n.internal_object());
    eachElement(n, [&](pugi::xml_node d) { gone_.insert(d.internal_object()); });
    bin_.append_move(n);
  }
  bool holds(pugi::xml_node n) const { return gone_.count(n.internal_object()) > 0; }

 private:
  pugi::xml_node doc_, bin_;
  std::unordered_set<const void*> gone_;
};

bool endsWithPr(std::string_view s) { return s.size() >= 2 && s.substr(s.size() - 2) == "Pr"; }

void renameLocal(pugi::xml_node n, std::string_view local) {
  std::string_view p = prefixOf(n);
  std::string name = p.empty() ? std::string(local) : std::string(p) + ":" + std::string(local);
  n.set_name(name.c_str());
}

// Whole decimal numbers only ("12", "-3"); anything else is not an id.
bool parseId(const char* v, long long& out) {
  const char* p = v;
  bool neg = *p == '-';
  if (neg) ++p;
  if (!*p) return false;
  long long x = 0;
  int digits = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (++digits > 15) return false;  // beyond any id a word processor writes
    x = x * 10 + (*p - '0');
  }
  out = neg ? -x : x;
  return true;
}

}  // namespace

// ------------------------------------------------------------ resolveRevisions

namespace {

// Recorded formatting changes and table-cell and move-range marks go in both
// modes, so the current formatting stays.
void dropRecordedChanges(pugi::xml_node top, const Ns& ns, Trash& trash) {
  static const char* const DROP[] = {"rPrChange",          "pPrChange",        "sectPrChange",     "tblPrChange",
                                     "tblPrExChange",      "tblGridChange",    "trPrChange",       "tcPrChange",
                                     "numberingChange",    "cellIns",          "cellDel",          "cellMerge",
                                     "moveFromRangeStart", "moveFromRangeEnd", "moveToRangeStart", "moveToRangeEnd"};
  std::vector<pugi::xml_node> drop;
  eachElement(top, [&](pugi::xml_node n) {
    if (!ns.inW(n)) return;
    std::string_view l = localName(n);
    for (const char* d : DROP)
      if (l == d) {
        drop.push_back(n);
        return;
      }
  });
  for (pugi::xml_node n : drop)
    if (!trash.holds(n)) trash.put(n);
}

// What becomes of a mark of inserted or deleted content.
enum class Act { unwrap, removeContent, removeAll };
struct Mark {
  pugi::xml_node el;
  Act act;
  int depth;
};
struct Marks {
  std::vector<Mark> content;          // marks of content, each with its decision
  std::vector<pugi::xml_node> props;  // marks on properties (a paragraph mark, a row, a numbering)
};

docx::Rev kindOf(const Ns& ns, pugi::xml_node n) { return ns.inW(n) ? docx::markKind(localName(n)) : docx::Rev::none; }

// The marks, each decided by the rule the model reads them by (docx::keptIn)
// from the marks around it in its paragraph, all before any is applied. Marks
// between paragraphs read as the model reads them: an insertion is read
// through in both views, anything else is not read.
Marks readMarks(pugi::xml_node top, const Ns& ns, const Trash& trash, docx::Mode view) {
  Marks out;
  struct Ctx {
    docx::Rev rev;
    bool inPara;
  };
  std::vector<Ctx> ctx{{docx::Rev::none, false}};
  eachElementDepth(top, [&](pugi::xml_node n, int depth) {
    ctx.resize(std::size_t(depth) + 1);
    Ctx c = ctx[std::size_t(depth) - 1];
    ctx[std::size_t(depth)] = c;
    if (trash.holds(n)) return;
    std::string_view l = localName(n);
    docx::Rev k = kindOf(ns, n);
    if (k != docx::Rev::none) {
      pugi::xml_node parent = n.parent();
      if (parent.type() == pugi::node_element && endsWithPr(localName(parent))) {
        out.props.push_back(n);
      } else if (c.inPara) {
        c.rev = docx::nestRev(c.rev, k);
        out.content.push_back({n, docx::keptIn(c.rev, view) ? Act::unwrap : Act::removeContent, depth});
      } else {
        out.content.push_back({n, ns.isW(n, "ins") ? Act::unwrap : Act::removeAll, depth});
      }
    } else if (ns.inW(n) && l == "p") {
      c = {docx::Rev::none, true};
    } else if (ns.inW(n) && (l == "body" || l == "tc" || l == "hdr" || l == "ftr" || l == "txbxContent" ||
                             l == "footnote" || l == "endnote" || l == "comment")) {
      c = {docx::Rev::none, false};
    }
    ctx[std::size_t(depth)] = c;
  });
  return out;
}

// Marks on properties go in both views; a paragraph whose mark is not in the
// view (each paragraph's marks read together) joins the next: those are
// returned.
std::vector<pugi::xml_node> removePropertyMarks(const std::vector<pugi::xml_node>& propMarks, const Ns& ns,
                                                Trash& trash, docx::Mode view) {
  std::vector<pugi::xml_node> joins;
  std::unordered_set<const void*> joinListed;
  for (pugi::xml_node m : propMarks) {
    pugi::xml_node rPr = m.parent(), pPr = rPr.parent(), p = pPr.parent();
    if (!ns.isW(rPr, "rPr") || !ns.isW(pPr, "pPr") || !ns.isW(p, "p") || joinListed.count(p.internal_object()))
      continue;
    bool ins = false, del = false;
    for (pugi::xml_node c : rPr.children()) {
      docx::Rev k = kindOf(ns, c);
      ins |= k == docx::Rev::ins;
      del |= k == docx::Rev::del;
    }
    if (!docx::keptIn(docx::propsRev(ins, del), view)) {
      joinListed.insert(p.internal_object());
      joins.push_back(p);
    }
  }
  for (pugi::xml_node m : propMarks)
    if (!trash.holds(m)) trash.put(m);
  return joins;
}

// The content marks taken from the outermost in, so a gone mark removes its
// own runs but hands the marks inside it to their own decision.
void applyMarks(std::vector<Mark> marks, const Ns& ns, Trash& trash) {
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.depth < b.depth; });
  for (const Mark& mk : marks) {
    pugi::xml_node m = mk.el;
    if (trash.holds(m)) continue;
    pugi::xml_node parent = m.parent();
    if (mk.act != Act::removeAll)
      while (pugi::xml_node c = m.first_child()) {
        if (mk.act == Act::removeContent && kindOf(ns, c) == docx::Rev::none)
          trash.put(c);
        else
          parent.insert_move_before(c, m);
      }
    trash.put(m);
  }
}

// Rejected deletions read as plain text again.
void undeleteText(pugi::xml_node top, const Ns& ns) {
  eachElement(top, [&](pugi::xml_node n) {
    if (ns.isW(n, "delText"))
      renameLocal(n, "t");
    else if (ns.isW(n, "delInstrText"))
      renameLocal(n, "instrText");
  });
}

// Joins; a section break, a table, a content control or the end of the
// container stops a join. A chain of joined paragraphs ends up in the first
// paragraph after it that stays, in document order, whatever the order of the
// joins; made from the last one back, every child moves once however long the
// chain.
void joinParagraphs(pugi::xml_node top, const std::vector<pugi::xml_node>& joins, const Ns& ns, Trash& trash) {
  std::unordered_set<const void*> listed;
  for (pugi::xml_node p : joins)
    if (!trash.holds(p)) listed.insert(p.internal_object());
  std::vector<pugi::xml_node> backwards;
  eachElement(top, [&](pugi::xml_node n) {
    if (listed.count(n.internal_object()) && !trash.holds(n)) backwards.push_back(n);
  });
  std::reverse(backwards.begin(), backwards.end());
  for (pugi::xml_node p : backwards) {
    if (trash.holds(p)) continue;
    pugi::xml_node pPr;
    for (pugi::xml_node c : p.children())
      if (ns.isW(c, "pPr")) {
        pPr = c;
        break;
      }
    bool section = false;
    if (pPr)
      for (pugi::xml_node c : pPr.children())
        if (ns.isW(c, "sectPr")) section = true;
    if (section) continue;
    pugi::xml_node next = nextElement(p);
    while (next && !ns.isW(next, "p") && !ns.isW(next, "tbl") && !ns.isW(next, "sdt")) next = nextElement(next);
    if (!next || !ns.isW(next, "p")) continue;
    pugi::xml_node nextPPr;
    for (pugi::xml_node c : next.children())
      if (ns.isW(c, "pPr")) {
        nextPPr = c;
        break;
      }
    // Moved in order, each right after the one before, starting after the
    // next paragraph's properties (at its start without them).
    pugi::xml_node after = nextPPr;
    std::vector<pugi::xml_node> moving;
    for (pugi::xml_node c : p.children())
      if (c != pPr) moving.push_back(c);
    for (pugi::xml_node c : moving) {
      if (after)
        next.insert_move_after(c, after);
      else
        next.prepend_move(c);
      after = c;
    }
    trash.put(p);
  }
}

}  // namespace

void resolveRevisions(pugi::xml_node doc, std::string_view mode) {
  if (!doc) return;
  const bool reject = mode == "reject";
  pugi::xml_node top = doc.root();
  if (!docElement(top)) return;
  Ns ns(top);
  Trash trash(top);
  const docx::Mode view = reject ? docx::Mode::reject : docx::Mode::accept;
  dropRecordedChanges(top, ns, trash);
  Marks marks = readMarks(top, ns, trash, view);
  const std::vector<pugi::xml_node> joins = removePropertyMarks(marks.props, ns, trash, view);
  applyMarks(std::move(marks.content), ns, trash);
  if (reject) undeleteText(top, ns);
  joinParagraphs(top, joins, ns, trash);
}

// ----------------------------------------------------------------- isoDate

std::string isoDate(std::time_t when) {
  std::tm t{};
  gmtime_r(&when, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

// ------------------------------------------------------------ markRevisions

namespace {

class Marker {
 public:
  Marker(const TextModel& A, const TextModel& B, const std::vector<Piece>& pieces, std::time_t when, bool bNotes)
      : A_(A), B_(B), pieces_(pieces), date_(isoDate(when)), bNotes_(bNotes) {}

  void run(const std::vector<const engine::Hunk*>& hunks);

 private:
  struct Para {
    pugi::xml_node p;
    std::vector<int> tps;  // indexes into tp_
    bool gotDel = false;
    // The first and one past the last non-space character of its text
    // pieces (INT32_MAX and INT32_MIN when there is none), found once.
    std::int32_t firstInk = INT32_MAX, endInk = INT32_MIN;
  };
  struct Removed {
    pugi::xml_node para;
    bool after = false;
    pugi::xml_node rPr;
    std::vector<std::u16string> texts;
  };
  struct Anchor {
    int tp = -1;  // index into tp_
    std::int32_t at = 0;
  };
  struct Item {
    enum class Kind { del, text, node } kind;
    std::u16string text;
    pugi::xml_node node;
    int state = -1;  // -1 undecided, 0 plain, 1 inserted
  };

  // Trees and namespaces of the pieces.
  const Ns& nsOf(pugi::xml_node n);
  void collectTrees();
  pugi::xml_node newText(const Ns& ns, pugi::xml_node parent, std::string_view local, std::u16string_view text);

  std::u16string oldText(std::int32_t x, std::int32_t y) const;
  bool insertedAt(std::int32_t o) const { return o >= 0 && o < static_cast<std::int32_t>(insB_.size()) && insB_[o]; }
  bool breakBefore(std::int32_t i) const;
  bool blankBefore(const Para& pa, std::int32_t o) const;
  bool blankAfter(const Para& pa, std::int32_t o) const;
  Anchor findAnchor(std::int32_t at, bool before, int lo, int hi) const;
  void placeRemoved(const engine::Hunk& h);
  void placeText(std::int32_t at, bool before, std::int32_t x, std::int32_t y, int part);
  bool placeAlone(const std::u16string& text, std::int32_t at, std::int32_t lo, std::int32_t hi);
  int partOfA(std::int32_t o) const;
  int partInB(int part) const;
  std::pair<std::int32_t, std::int32_t> partOfB(int part) const;
  void rebuildRun(pugi::xml_node run);
  void markNewParagraph(pugi::xml_node p);
  std::vector<pugi::xml_node> splitEnds(const std::vector<const engine::Hunk*>& hunks);
  void keepSpacesAroundInsertions(const std::vector<const engine::Hunk*>& hunks);
  std::vector<engine::Hunk> extendOverBreaks(std::vector<const engine::Hunk*>& hunks);
  std::vector<pugi::xml_node> splitEnds_;
  void moveLastMarks();
  void writeRemoved(const Removed& r);
  // The phases of run(), in their order.
  void markRealCharacters();
  void markCharacters(const std::vector<const engine::Hunk*>& hunks);
  void indexTextPieces();
  std::vector<pugi::xml_node> entirelyNewParagraphs();
  void rebuildChangedRuns();
  void joinNeighbourInsertions();
  void insertWholeParagraphs(const std::vector<pugi::xml_node>& newParas);
  void markParagraphEnds(const std::vector<pugi::xml_node>& newParas);

  const TextModel& A_;
  const TextModel& B_;
  const std::vector<Piece>& pieces_;
  std::string date_;
  // Whether the new version's notes stay once its changes are rejected (a
  // note shows only while its reference does): if none does, the original's
  // notes go back into the body.
  bool bNotes_ = true;
  long long nextId_ = 1;

  std::vector<pugi::xml_node> roots_;
  std::vector<std::unique_ptr<Ns>> ns_;
  std::vector<std::unique_ptr<Trash>> trash_;
  std::vector<char> realA_, insB_;
  std::vector<int> tp_;                // text pieces (indexes into pieces_), in text order
  std::vector<std::int32_t> ts_, te_;  // their offsets
  std::vector<int> tpPara_;            // paragraph of each text piece (index into paras_), -1 for none
  std::vector<Para> paras_;
  std::unordered_map<const void*, int> pieceOf_;                            // element -> index into pieces_
  std::vector<std::vector<std::pair<std::int32_t, std::u16string>>> dels_;  // per piece: offset, text
  std::vector<Removed> removed_;
  std::vector<pugi::xml_node> newIns_;
  // Per paragraph, the last removed paragraph written after it so far.
  std::unordered_map<const void*, pugi::xml_node> lastAfter_;
  std::unordered_set<const void*> newRemoved_;  // the paragraphs writeRemoved made
  std::unordered_set<const void*> newInsSet_;
};

int rootIndex(const std::vector<pugi::xml_node>& roots, pugi::xml_node r) {
  for (std::size_t k = 0; k < roots.size(); ++k)
    if (roots[k] == r) return static_cast<int>(k);
  return -1;
}

const Ns& Marker::nsOf(pugi::xml_node n) {
  int k = rootIndex(roots_, n.root());
  assert(k >= 0);
  return *ns_[k];
}

void Marker::collectTrees() {
  long long maxId = 0;
  std::vector<pugi::xml_node> els;
  for (const Piece& pc : pieces_) els.push_back(pc.el);
  for (const auto& pa : B_.paras) els.push_back(pa.first);
  for (pugi::xml_node el : els) {
    pugi::xml_node r = el.root();
    if (rootIndex(roots_, r) >= 0) continue;
    roots_.push_back(r);
    ns_.push_back(std::make_unique<Ns>(r));
    trash_.push_back(std::make_unique<Trash>(r));
    const Ns& ns = *ns_.back();
    eachElement(r, [&](pugi::xml_node n) {
      pugi::xml_attribute a = ns.wa(n, "id");
      long long v;
      if (a && parseId(a.value(), v)) maxId = std::max(maxId, v);
    });
  }
  nextId_ = maxId + 1;
}

void fillRev(const Ns& ns, pugi::xml_node el, long long id, const std::string& date) {
  el.append_attribute(ns.aqn("id").c_str()) = std::to_string(id).c_str();
  el.append_attribute(ns.aqn("author").c_str()) = AUTHOR;
  el.append_attribute(ns.aqn("date").c_str()) = date.c_str();
}

pugi::xml_node Marker::newText(const Ns& ns, pugi::xml_node parent, std::string_view local, std::u16string_view text) {
  pugi::xml_node t = parent.append_child(ns.qn(local).c_str());
  t.append_attribute("xml:space") = "preserve";
  t.text().set(texts::toUtf8(xmlSafe(text)).c_str());
  return t;
}

std::u16string Marker::oldText(std::int32_t x, std::int32_t y) const {
  std::u16string out;
  bool inWs = false;
  x = std::max<std::int32_t>(x, 0);
  y = std::min<std::int32_t>(y, static_cast<std::int32_t>(A_.text.size()));
  for (std::int32_t i = x; i < y; ++i) {
    char16_t c = A_.text[i];
    // What is not text of the file is left out, but the space after a label
    // still parts the words on either side of it.
    if (!realA_[i] && (!isWs(c) || c == u'\n')) continue;
    if (c == u'\n') {
      out += c;
      inWs = false;
    } else if (isWs(c)) {
      if (!inWs) out += u' ';
      inWs = true;
    } else {
      out += c;
      inWs = false;
    }
  }
  return out;
}

bool Marker::blankBefore(const Para& pa, std::int32_t o) const { return pa.firstInk >= o; }

bool Marker::blankAfter(const Para& pa, std::int32_t o) const { return pa.endInk <= o; }

// Among the text pieces lo to hi - 1 (those of one part).
Marker::Anchor Marker::findAnchor(std::int32_t at, bool before, int lo, int hi) const {
  const int n = hi;
  if (!before) {
    // The last text piece with s < at <= e.
    int i = static_cast<int>(std::lower_bound(ts_.begin(), ts_.end(), at) - ts_.begin()) - 1;
    if (i >= lo && i < hi && te_[i] >= at) return {i, at};
  } else {
    // The first text piece with s <= at < e.
    int j = static_cast<int>(std::upper_bound(te_.begin(), te_.end(), at) - te_.begin());
    if (j >= lo && j < n && ts_[j] <= at) return {j, at};
  }
  int next = std::max(lo, static_cast<int>(std::lower_bound(ts_.begin(), ts_.end(), at) - ts_.begin()));
  int prev = std::min(hi - 1, static_cast<int>(std::upper_bound(te_.begin(), te_.end(), at) - te_.begin()) - 1);
  bool hasNext = next < n, hasPrev = prev >= lo;
  if (before) {
    if (hasNext) return {next, ts_[next]};
    if (hasPrev) return {prev, te_[prev]};
  } else {
    if (hasPrev) return {prev, te_[prev]};
    if (hasNext) return {next, ts_[next]};
  }
  return {};
}

// 0 header, 1 body, 2 footer, 3 notes.
int partAt(const TextModel& t, std::int32_t o) {
  return o < t.bodyStart ? 0 : o < t.bodyEnd ? 1 : o < t.notesStart ? 2 : 3;
}

int Marker::partOfA(std::int32_t o) const { return partAt(A_, o); }

int Marker::partInB(int part) const {
  if (part == 3 && !bNotes_) return 1;
  auto [s, e] = partOfB(part);
  return part != 1 && s >= e ? 1 : part;
}

std::pair<std::int32_t, std::int32_t> Marker::partOfB(int part) const {
  const auto n = static_cast<std::int32_t>(B_.text.size());
  const std::int32_t bs = std::clamp<std::int32_t>(B_.bodyStart, 0, n);
  const std::int32_t be = std::clamp<std::int32_t>(B_.bodyEnd, bs, n);
  const std::int32_t ns = std::clamp<std::int32_t>(B_.notesStart, be, n);
  if (part == 0) return {0, bs};
  if (part == 1) return {bs, be};
  if (part == 2) return {be, ns};
  return {ns, n};
}

void Marker::placeRemoved(const engine::Hunk& h) {
  const engine::Tk& ta = *A_.tk;
  const engine::Tk& tb = *B_.tk;
  const bool before = h.b1 > h.b0 || h.b0 == 0;
  std::int32_t at, x;
  if (before) {
    at = h.b0 < tb.n ? tb.s[h.b0] : static_cast<std::int32_t>(B_.text.size());
    x = ta.s[h.a0];
  } else {
    at = tb.e[h.b0 - 1];
    x = h.a0 > 0 ? ta.e[h.a0 - 1] : ta.s[h.a0];
  }
  std::int32_t y = ta.e[h.a1 - 1];
  if (h.b0 == 0 && h.b1 == 0 && h.a1 < ta.n) y = ta.s[h.a1];

  // The text of each part of the original (header, body, footer, notes) goes back
  // into the same part of the new version: the texts are compared as one,
  // so a hunk can reach across, but the header's words belong in the header.
  // A part the new version lacks (no header, say) has its text in the body,
  // in the original's order among the words around it.
  const int first = partOfA(x), last = partOfA(std::max(x, y - 1));
  const std::int32_t starts[] = {0, A_.bodyStart, A_.bodyEnd, A_.notesStart};
  for (int part = first; part <= last; ++part) {
    std::int32_t xs = part == first ? x : std::max(x, starts[part]);
    std::int32_t ys = part == last ? y : std::min(y, starts[part + 1]);
    if (ys <= xs) continue;
    const int into = partInB(part);
    auto [lo, hi] = partOfB(into);
    std::int32_t a = at;
    bool bef = before;
    if (a < lo) {
      a = lo;
      bef = true;
    } else if (a > hi) {
      a = hi;
      bef = false;
    }
    placeText(a, bef, xs, ys, into);
  }
}

// Places the original's text from x to y at offset `at` of the new version,
// within one part. Lost only when that part has neither text nor any
// paragraph (the export gives every body one).
void Marker::placeText(std::int32_t at, bool before, std::int32_t x, std::int32_t y, int part) {
  auto [lo, hi] = partOfB(part);
  const int tlo = static_cast<int>(std::lower_bound(ts_.begin(), ts_.end(), lo) - ts_.begin());
  const int thi = static_cast<int>(std::upper_bound(te_.begin(), te_.end(), hi) - te_.begin());
  Anchor an = findAnchor(at, before, tlo, std::max(tlo, thi));

  std::u16string text;
  if (before && at > 0 && !isWs(B_.text[at - 1]) && x > 0 && isWs(A_.text[x - 1])) text = u" ";
  text += oldText(x, y);

  if (an.tp < 0) {
    placeAlone(text, at, lo, hi);
    return;
  }
  std::vector<std::u16string> segs;
  for (std::size_t from = 0;;) {
    std::size_t lf = text.find(u'\n', from);
    segs.push_back(text.substr(from, lf == std::u16string::npos ? std::u16string::npos : lf - from));
    if (lf == std::u16string::npos) break;
    from = lf + 1;
  }
  const int paraIdx = tpPara_[an.tp];
  std::vector<std::u16string> inLine, paras;
  if (segs.size() > 1 && paraIdx >= 0 && !before && blankAfter(paras_[paraIdx], an.at)) {
    inLine.push_back(segs.front());
    paras.assign(segs.begin() + 1, segs.end());
  } else if (segs.size() > 1 && paraIdx >= 0 && before && blankBefore(paras_[paraIdx], an.at)) {
    inLine.push_back(segs.back());
    paras.assign(segs.begin(), segs.end() - 1);
  } else {
    inLine = segs;
  }
  std::u16string line;
  for (std::size_t k = 0; k < inLine.size(); ++k) {
    if (k) line += u' ';
    line += inLine[k];
  }
  // The removed text keeps the space it had in the original wherever, once
  // rejected, it would touch a word it never touched: where the anchor had
  // to move to a neighbouring piece (the text stood by a label, a note
  // number or an empty paragraph), or where the new text beside it, which
  // goes away on rejecting, was all that stood between them ("third party"
  // replaced by "3rd-party"). What a rejection leaves beside the text is the
  // first character on either side that is not inserted.
  const auto bn = static_cast<std::int32_t>(B_.text.size());
  const auto an_ = static_cast<std::int32_t>(A_.text.size());
  std::int32_t next = an.at, prev = an.at - 1;
  while (next < bn && insertedAt(next)) ++next;
  while (prev >= 0 && insertedAt(prev)) --prev;
  if (!line.empty() && !isWs(line.back()) && next < bn && !isWs(B_.text[next]) && y < an_ && isWs(A_.text[y]))
    line += u' ';
  if (!line.empty() && !isWs(line.front()) && prev >= 0 && !isWs(B_.text[prev]) && x > 0 && isWs(A_.text[x - 1]))
    line.insert(line.begin(), u' ');
  if (std::any_of(line.begin(), line.end(), [](char16_t c) { return !isWs(c); })) {
    dels_[tp_[an.tp]].emplace_back(an.at, line);
    if (paraIdx >= 0) paras_[paraIdx].gotDel = true;
  }

  Removed r;
  for (std::u16string& s : paras) {
    std::size_t b = 0, e = s.size();
    while (b < e && isWs(s[b])) ++b;
    while (e > b && isWs(s[e - 1])) --e;
    if (e > b) r.texts.push_back(s.substr(b, e - b));
  }
  if (!r.texts.empty()) {
    r.para = paras_[paraIdx].p;
    r.after = !before;
    pugi::xml_node run = pieces_[tp_[an.tp]].el.parent();
    const Ns& ns = nsOf(run);
    if (ns.isW(run, "r"))
      for (pugi::xml_node c : run.children())
        if (ns.isW(c, "rPr")) {
          r.rPr = c;
          break;
        }
    removed_.push_back(std::move(r));
  }
}

// A part of the new version without any text: the removed text becomes
// removed paragraphs beside one of its paragraphs, the first from `at` on
// (before it) or else the last (after it). Paragraphs of the part's body
// come before those in table cells: all are empty of text, so the reading
// order is the same, and a table cell is a poor home for a whole document.
bool Marker::placeAlone(const std::u16string& text, std::int32_t at, std::int32_t lo, std::int32_t hi) {
  const auto& ps = B_.paras;
  auto from = std::lower_bound(ps.begin(), ps.end(), lo, [](const auto& p, std::int32_t o) { return p.second < o; });
  auto to = hi >= static_cast<std::int32_t>(B_.text.size())
                ? ps.end()
                : std::lower_bound(from, ps.end(), hi, [](const auto& p, std::int32_t o) { return p.second < o; });
  if (from == to) return false;
  auto inCell = [&](pugi::xml_node p) { return nsOf(p).isW(p.parent(), "tc"); };
  auto start = std::lower_bound(from, to, at, [](const auto& p, std::int32_t o) { return p.second < o; });
  pugi::xml_node para;
  bool after = false;
  for (auto it = start; it != to && !para; ++it)
    if (!inCell(it->first)) para = it->first;
  if (!para && start != to) para = start->first;
  if (!para) {
    after = true;
    for (auto it = to; it != start && !para;)
      if (!inCell((--it)->first)) para = it->first;
    if (!para) para = (to - 1)->first;
  }
  Removed r;
  r.para = para;
  r.after = after;
  for (std::size_t b = 0; b <= text.size();) {
    std::size_t lf = std::min(text.find(u'\n', b), text.size());
    std::size_t e = lf;
    while (b < e && isWs(text[b])) ++b;
    while (e > b && isWs(text[e - 1])) --e;
    if (e > b) r.texts.push_back(text.substr(b, e - b));
    b = lf + 1;
  }
  if (!r.texts.empty()) removed_.push_back(std::move(r));
  return true;
}

// A note's reference is no text either: it stays in both views, so that the
// note's text, changed or not, is still shown once the changes are rejected.
bool isNoteRef(const Ns& ns, pugi::xml_node n) {
  return ns.isW(n, "footnoteReference") || ns.isW(n, "endnoteReference");
}

bool isPicture(const Ns& ns, pugi::xml_node n) {
  if (ns.isW(n, "drawing") || ns.isW(n, "pict") || ns.isW(n, "object")) return true;
  return n.type() == pugi::node_element && localName(n) == "AlternateContent";
}

void Marker::rebuildRun(pugi::xml_node run) {
  const Ns& ns = nsOf(run);
  pugi::xml_node rPr;
  std::vector<Item> items;
  for (pugi::xml_node c : run.children()) {
    if (!rPr && ns.isW(c, "rPr")) {
      rPr = c;
      continue;
    }
    auto it = pieceOf_.find(c.internal_object());
    if (it == pieceOf_.end()) {
      items.push_back({Item::Kind::node, {}, c, isPicture(ns, c) || isNoteRef(ns, c) ? 0 : -1});
      continue;
    }
    const Piece& pc = pieces_[it->second];
    if (!(ns.isW(c, "t") || ns.isW(c, "delText"))) {
      items.push_back({Item::Kind::node, {}, c, insertedAt(pc.s) ? 1 : 0});
      continue;
    }
    // A text piece, cut where a deletion stands or the inserted state changes.
    // All its character data, as the model read it (CDATA sections and
    // comments can part it into several nodes).
    std::string raw;
    for (pugi::xml_node d = c.first_child(); d; d = d.next_sibling())
      if (d.type() == pugi::node_pcdata || d.type() == pugi::node_cdata) raw += d.value();
    std::u16string text = texts::fromUtf8(raw);
    const std::int32_t n = static_cast<std::int32_t>(text.size());
    const std::int32_t span = std::max<std::int32_t>(pc.e - pc.s, 1);
    auto stateAt = [&](std::int32_t k) { return insertedAt(pc.s + std::min(k, span - 1)) ? 1 : 0; };
    std::vector<std::int32_t> cuts = {0, n};
    const auto& dl = dels_[it->second];
    // The deletions by offset, those at one offset in hunk order.
    std::vector<std::pair<std::int32_t, std::size_t>> at;
    for (std::size_t q = 0; q < dl.size(); ++q) at.emplace_back(std::clamp<std::int32_t>(dl[q].first - pc.s, 0, n), q);
    std::sort(at.begin(), at.end());
    for (const auto& d : at) cuts.push_back(d.first);
    for (std::int32_t k = 1; k < n; ++k)
      if (stateAt(k) != stateAt(k - 1)) cuts.push_back(k);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::size_t nextDel = 0;
    for (std::size_t q = 0; q < cuts.size(); ++q) {
      for (; nextDel < at.size() && at[nextDel].first == cuts[q]; ++nextDel)
        items.push_back({Item::Kind::del, dl[at[nextDel].second].second, {}, -1});
      if (cuts[q] < n)
        items.push_back({Item::Kind::text, text.substr(cuts[q], cuts[q + 1] - cuts[q]), {}, stateAt(cuts[q])});
    }
  }
  // Other nodes (field characters, note references...) go with the nearest
  // earlier decided item, else the nearest later one.
  // One pass each way, so a run of many such nodes costs linear time.
  std::vector<int> own(items.size()), later(items.size(), -1);
  for (std::size_t k = 0; k < items.size(); ++k) own[k] = items[k].kind == Item::Kind::del ? -1 : items[k].state;
  for (std::size_t k = items.size(); k-- > 0;)
    later[k] = own[k] >= 0 ? own[k] : k + 1 < items.size() ? later[k + 1] : -1;
  int earlier = -1;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (own[k] >= 0) {
      earlier = own[k];
      continue;
    }
    if (items[k].kind == Item::Kind::del) continue;
    int st = earlier >= 0 ? earlier : later[k];
    items[k].state = st < 0 ? 0 : st;
  }

  pugi::xml_node parent = run.parent();
  pugi::xml_node cur;
  int curState = -1;
  auto fillRun = [&](pugi::xml_node r) {
    for (pugi::xml_attribute a : run.attributes()) r.append_attribute(a.name()) = a.value();
    if (rPr) r.append_copy(rPr);
    return r;
  };
  for (Item& it : items) {
    if (it.kind == Item::Kind::del) {
      cur = {};
      pugi::xml_node del = parent.insert_child_before(ns.qn("del").c_str(), run);
      fillRev(ns, del, nextId_++, date_);
      pugi::xml_node r = del.append_child(ns.qn("r").c_str());
      if (rPr) r.append_copy(rPr);
      newText(ns, r, "delText", it.text);
      continue;
    }
    if (!cur || curState != it.state) {
      if (it.state) {
        pugi::xml_node ins = parent.insert_child_before(ns.qn("ins").c_str(), run);
        fillRev(ns, ins, nextId_++, date_);
        newIns_.push_back(ins);
        newInsSet_.insert(ins.internal_object());
        cur = fillRun(ins.append_child(run.name()));
      } else {
        cur = fillRun(parent.insert_child_before(run.name(), run));
      }
      curState = it.state;
    }
    if (it.kind == Item::Kind::text)
      newText(ns, cur, "t", it.text);
    else
      cur.append_move(it.node);
  }
  trash_[rootIndex(roots_, run.root())]->put(run);
}

pugi::xml_node firstChildW(const Ns& ns, pugi::xml_node n, std::string_view local) {
  for (pugi::xml_node c : n.children())
    if (ns.isW(c, local)) return c;
  return {};
}

// The w:rPr of a paragraph's mark, made when missing: w:pPr first in the
// paragraph, w:rPr before its w:sectPr or w:pPrChange, else at its end.
pugi::xml_node markRPr(const Ns& ns, pugi::xml_node p) {
  pugi::xml_node pPr = firstChildW(ns, p, "pPr");
  if (!pPr) pPr = p.prepend_child(ns.qn("pPr").c_str());
  pugi::xml_node rPr = firstChildW(ns, pPr, "rPr");
  if (!rPr) {
    pugi::xml_node stop;
    for (pugi::xml_node c : pPr.children())
      if (ns.isW(c, "sectPr") || ns.isW(c, "pPrChange")) {
        stop = c;
        break;
      }
    rPr = stop ? pPr.insert_child_before(ns.qn("rPr").c_str(), stop) : pPr.append_child(ns.qn("rPr").c_str());
  }
  return rPr;
}

void Marker::markNewParagraph(pugi::xml_node p) {
  const Ns& ns = nsOf(p);
  pugi::xml_node ins = markRPr(ns, p).prepend_child(ns.qn("ins").c_str());
  fillRev(ns, ins, nextId_++, date_);
}

// Removed paragraphs written after the last paragraph of their container:
// that container's last paragraph mark cannot be deleted (a word processor
// keeps it, and it would read as an extra empty paragraph), so the anchor's
// own mark takes the deletion instead; accepting joins the anchor's text
// into the last paragraph, which has the anchor's properties.
void Marker::moveLastMarks() {
  for (auto& [key, last] : lastAfter_) {
    (void)key;
    pugi::xml_node anchor = last;
    while (anchor && newRemoved_.count(anchor.internal_object())) anchor = prevElement(anchor);
    if (!anchor || anchor == last) continue;
    const Ns& ns = nsOf(anchor);
    if (ns.isW(nextElement(last), "p")) continue;
    pugi::xml_node anchorPPr = firstChildW(ns, anchor, "pPr");
    if (anchorPPr && firstChildW(ns, anchorPPr, "sectPr")) continue;  // a section break is never joined away
    pugi::xml_node lastRPr = firstChildW(ns, firstChildW(ns, last, "pPr"), "rPr");
    pugi::xml_node mark = firstChildW(ns, lastRPr, "del");
    if (!mark) continue;
    markRPr(ns, anchor).prepend_move(mark);
    removeTree(lastRPr);
  }
}

void Marker::writeRemoved(const Removed& r) {
  const Ns& ns = nsOf(r.para);
  pugi::xml_node parent = r.para.parent();
  pugi::xml_node pPrSrc = firstChildW(ns, r.para, "pPr");
  auto [slot, fresh] = lastAfter_.emplace(r.para.internal_object(), r.para);
  (void)fresh;
  pugi::xml_node& after = slot->second;
  for (const std::u16string& text : r.texts) {
    pugi::xml_node p = r.after ? parent.insert_child_after(ns.qn("p").c_str(), after)
                               : parent.insert_child_before(ns.qn("p").c_str(), r.para);
    if (r.after) after = p;
    newRemoved_.insert(p.internal_object());
    pugi::xml_node pPr = pPrSrc ? p.append_copy(pPrSrc) : p.append_child(ns.qn("pPr").c_str());
    std::vector<pugi::xml_node> strip;
    for (pugi::xml_node c : pPr.children())
      if (ns.isW(c, "sectPr") || ns.isW(c, "rPr") || ns.isW(c, "pPrChange")) strip.push_back(c);
    for (pugi::xml_node c : strip) removeTree(c);
    pugi::xml_node markDel = pPr.append_child(ns.qn("rPr").c_str()).append_child(ns.qn("del").c_str());
    fillRev(ns, markDel, nextId_++, date_);
    pugi::xml_node del = p.append_child(ns.qn("del").c_str());
    fillRev(ns, del, nextId_++, date_);
    pugi::xml_node run = del.append_child(ns.qn("r").c_str());
    if (r.rPr) run.append_copy(r.rPr);
    newText(ns, run, "delText", text);
  }
}

// The paragraphs of the new version whose end falls between two words that
// the original reads in one paragraph: the second an equal word, the first
// the word the original has before it (equal or removed, and then placed
// before that end). Only ends that a rejection can join: the next element a
// paragraph, no section break, no removed paragraph written beside them.
std::vector<pugi::xml_node> Marker::splitEnds(const std::vector<const engine::Hunk*>& hunks) {
  std::vector<pugi::xml_node> out;
  const auto& ps = B_.paras;
  if (ps.empty()) return out;
  std::unordered_set<const void*> beside;
  // Removed paragraphs written right after a paragraph's end.
  for (const Removed& r : removed_) {
    if (r.after)
      beside.insert(r.para.internal_object());
    else if (pugi::xml_node prev = prevElement(r.para))
      beside.insert(prev.internal_object());
  }
  const engine::Tk& ta = *A_.tk;
  const engine::Tk& tb = *B_.tk;
  auto ends = [&](std::int32_t from, std::int32_t to) {
    auto it = std::lower_bound(ps.begin(), ps.end(), from, [](const auto& p, std::int32_t o) { return p.second < o; });
    auto stop = std::lower_bound(it, ps.end(), to, [](const auto& p, std::int32_t o) { return p.second < o; });
    return std::make_pair(it, stop);
  };
  auto joinable = [&](pugi::xml_node p) {
    const Ns& ns = nsOf(p);
    if (!ns.isW(nextElement(p), "p") || beside.count(p.internal_object())) return false;
    pugi::xml_node pPr = firstChildW(ns, p, "pPr");
    return !(pPr && firstChildW(ns, pPr, "sectPr"));
  };
  // Original words i - 1 and i, read in the new version from bFrom to bTo:
  // the ends there are marked when the original has none between the words.
  // `space`: the space that parted the words comes back, after bFrom.
  auto join = [&](std::int32_t i, std::int32_t bFrom, std::int32_t bTo, bool space) {
    auto [it, stop] = ends(bFrom, bTo);
    if (it == stop || partOfA(ta.s[i - 1]) != partOfA(ta.s[i])) return;
    bool aSpace = false;
    for (std::int32_t c = ta.e[i - 1]; c < ta.s[i]; ++c) aSpace |= isWs(A_.text[c]);
    if (breakBefore(i)) return;
    for (auto q = it; q != stop; ++q)
      if (!joinable(q->first)) return;
    for (auto q = it; q != stop; ++q) out.push_back(q->first);
    if (!space || !aSpace) return;
    // The text piece that ends the word before the break.
    const int t = static_cast<int>(std::lower_bound(te_.begin(), te_.end(), bFrom) - te_.begin());
    if (t < static_cast<int>(ts_.size()) && ts_[t] < bFrom && te_[t] >= bFrom) dels_[tp_[t]].emplace_back(bFrom, u" ");
  };
  std::int32_t a = 0, b = 0;
  for (std::size_t k = 0; k <= hunks.size(); ++k) {
    std::int32_t a1 = k < hunks.size() ? hunks[k]->a0 : ta.n, b1 = k < hunks.size() ? hunks[k]->b0 : tb.n;
    if (a1 - a == b1 - b && a1 >= a) {
      for (std::int32_t i = std::max(a, 1), j = b + (i - a); i < a1; ++i, ++j)
        if (j >= 1) join(i, tb.e[j - 1], tb.s[j], true);
      // A replacement followed by an equal word: its removed text stands
      // before its new text, so every end from there to the equal word lies
      // between the last removed word and the equal one. The removed text
      // keeps its own spacing.
      if (k > 0) {
        const engine::Hunk& h = *hunks[k - 1];
        if (h.a1 > h.a0 && h.b1 > h.b0 && h.a1 == a && h.b1 == b && a < a1 && b < b1 && a > 0)
          join(a, tb.s[h.b0], tb.s[b], false);
      }
    }
    if (k < hunks.size()) {
      a = std::max(a, hunks[k]->a1);
      b = std::max(b, hunks[k]->b1);
    }
  }
  return out;
}

// New text that the new version put between two words the original parted
// with a space, leaving none of its own ("Current POA" became
// "Current-POA"): the space comes back as a deletion after the first word,
// so rejecting does not run the words together.
void Marker::keepSpacesAroundInsertions(const std::vector<const engine::Hunk*>& hunks) {
  const engine::Tk& ta = *A_.tk;
  const engine::Tk& tb = *B_.tk;
  for (const engine::Hunk* h : hunks) {
    if (h->a1 != h->a0 || h->b1 <= h->b0 || h->a0 <= 0 || h->a0 >= ta.n || h->b0 <= 0 || h->b1 >= tb.n) continue;
    if (partOfA(ta.s[h->a0 - 1]) != partOfA(ta.s[h->a0]) || breakBefore(h->a0)) continue;
    bool aSpace = false, bSpace = false;
    for (std::int32_t c = ta.e[h->a0 - 1]; c < ta.s[h->a0]; ++c) aSpace |= isWs(A_.text[c]);
    for (std::int32_t c = tb.e[h->b0 - 1]; c < tb.s[h->b1]; ++c) bSpace |= !insertedAt(c) && isWs(B_.text[c]);
    if (!aSpace || bSpace) continue;
    const std::int32_t at = tb.e[h->b0 - 1];
    const Anchor an = findAnchor(at, false, 0, static_cast<int>(tp_.size()));
    if (an.tp < 0 || an.at != at) continue;
    dels_[tp_[an.tp]].emplace_back(at, u" ");
    if (tpPara_[an.tp] >= 0) paras_[tpPara_[an.tp]].gotDel = true;
  }
}

// A replacement followed by equal words that stand in the new version past
// paragraph ends no rejection can join (a table between, a section break):
// those words, up to the next paragraph end on either side, join the
// replacement, so that they are read with the removed words before them
// (a full stop that ended the original, paired with one ending the new
// version far away, say). The hunks must run forward on both sides.
std::vector<engine::Hunk> Marker::extendOverBreaks(std::vector<const engine::Hunk*>& hunks) {
  std::vector<engine::Hunk> out;
  const auto& ps = B_.paras;
  if (ps.empty() || hunks.empty()) return out;
  const engine::Tk& ta = *A_.tk;
  const engine::Tk& tb = *B_.tk;
  auto canJoin = [&](pugi::xml_node p) {
    const Ns& ns = nsOf(p);
    if (!ns.isW(nextElement(p), "p")) return false;
    pugi::xml_node pPr = firstChildW(ns, p, "pPr");
    return !(pPr && firstChildW(ns, pPr, "sectPr"));
  };
  auto endsIn = [&](std::int32_t from, std::int32_t to) {
    auto it = std::lower_bound(ps.begin(), ps.end(), from, [](const auto& p, std::int32_t o) { return p.second < o; });
    return std::make_pair(
        it, std::lower_bound(it, ps.end(), to, [](const auto& p, std::int32_t o) { return p.second < o; }));
  };
  out.reserve(hunks.size());
  for (const engine::Hunk* h : hunks) out.push_back(*h);
  for (std::size_t k = 0; k < out.size(); ++k) {
    engine::Hunk& h = out[k];
    if (!(h.a1 > h.a0 && h.b1 > h.b0) || h.a1 >= ta.n || h.b1 >= tb.n) continue;
    const std::int32_t na = k + 1 < out.size() ? out[k + 1].a0 : ta.n, nb = k + 1 < out.size() ? out[k + 1].b0 : tb.n;
    if (na - h.a1 != nb - h.b1 || na <= h.a1 || breakBefore(h.a1)) continue;
    if (partOfA(ta.s[h.a1 - 1]) != partOfA(ta.s[h.a1])) continue;
    auto [it, stop] = endsIn(tb.s[h.b0], tb.s[h.b1]);
    if (it == stop) continue;
    bool joins = true;
    for (auto q = it; q != stop && joins; ++q) joins = canJoin(q->first);
    if (joins) continue;
    std::int32_t m = h.a1 + 1;
    while (m < na && !breakBefore(m)) {
      auto [e0, e1] = endsIn(tb.e[h.b1 + (m - h.a1) - 1], tb.s[h.b1 + (m - h.a1)]);
      if (e0 != e1) break;
      ++m;
    }
    h.b1 += m - h.a1;
    h.a1 = m;
  }
  for (std::size_t k = 0; k < out.size(); ++k) hunks[k] = &out[k];
  return out;
}

// Which characters of the original are its own (not unreal).
void Marker::markRealCharacters() {
  realA_.assign(A_.text.size(), 1);
  for (const auto& u : A_.unreal)
    for (std::int32_t i = std::max<std::int32_t>(u.first, 0);
         i < std::min<std::int32_t>(u.second, static_cast<std::int32_t>(A_.text.size())); ++i)
      realA_[i] = 0;
}

// Whether the original ends a paragraph between its word i and the last word
// of its own before it. A numbering label or a note number between them is
// not text of the file: the label of the paragraph "• PCI" stands after the
// end of the paragraph before it, so "•" and "PCI" do not share a paragraph
// with the word before the label.
bool Marker::breakBefore(std::int32_t i) const {
  const engine::Tk& ta = *A_.tk;
  auto own = [&](std::int32_t j) {
    for (std::int32_t c = ta.s[j]; c < ta.e[j]; ++c)
      if (realA_[std::size_t(c)]) return true;
    return false;
  };
  std::int32_t j = i - 1;
  while (j >= 0 && !own(j)) --j;
  for (std::int32_t c = j >= 0 ? ta.e[j] : 0; c < ta.s[i]; ++c)
    if (A_.text[std::size_t(c)] == u'\n') return true;
  return false;
}

// Which characters of the new version the hunks insert.
void Marker::markCharacters(const std::vector<const engine::Hunk*>& hunks) {
  insB_.assign(B_.text.size(), 0);
  for (const engine::Hunk* h : hunks) {
    if (h->b1 <= h->b0) continue;
    std::int32_t from = B_.tk->s[h->b0], to = B_.tk->e[h->b1 - 1];
    for (std::int32_t i = from; i < to; ++i) insB_[i] = 1;
  }
}

// The text pieces in text order, each with its paragraph and offsets.
void Marker::indexTextPieces() {
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    pieceOf_[pieces_[k].el.internal_object()] = static_cast<int>(k);
    const Ns& ns = nsOf(pieces_[k].el);
    if (ns.isW(pieces_[k].el, "t") || ns.isW(pieces_[k].el, "delText")) tp_.push_back(static_cast<int>(k));
  }
  std::stable_sort(tp_.begin(), tp_.end(), [&](int a, int b) { return pieces_[a].s < pieces_[b].s; });
  std::unordered_map<const void*, int> paraIndex;
  for (int k : tp_) {
    std::int32_t s = std::clamp<std::int32_t>(pieces_[k].s, 0, static_cast<std::int32_t>(B_.text.size()));
    std::int32_t e = std::clamp<std::int32_t>(pieces_[k].e, s, static_cast<std::int32_t>(B_.text.size()));
    ts_.push_back(s);
    te_.push_back(e);
    pugi::xml_node p = pieces_[k].el;
    const Ns& ns = nsOf(p);
    while (p && !ns.isW(p, "p")) p = p.parent();
    if (!p) {
      tpPara_.push_back(-1);
      continue;
    }
    auto [it, fresh] = paraIndex.emplace(p.internal_object(), static_cast<int>(paras_.size()));
    if (fresh) paras_.push_back({p, {}, false});
    Para& pa = paras_[it->second];
    pa.tps.push_back(static_cast<int>(ts_.size()) - 1);
    for (std::int32_t i = s; i < e; ++i)
      if (!isWs(B_.text[i])) {
        pa.firstInk = std::min(pa.firstInk, i);
        pa.endInk = std::max(pa.endInk, i + 1);
      }
    tpPara_.push_back(it->second);
  }
  dels_.assign(pieces_.size(), {});
}

// Paragraphs of the new version whose every visible character is inserted.
std::vector<pugi::xml_node> Marker::entirelyNewParagraphs() {
  std::vector<pugi::xml_node> newParas;
  for (const Para& pa : paras_) {
    if (pa.gotDel) continue;
    const Ns& ns = nsOf(pa.p);
    if (!ns.isW(nextElement(pa.p), "p")) continue;
    bool any = false, all = true;
    for (int t : pa.tps)
      for (std::int32_t i = ts_[t]; i < te_[t] && all; ++i)
        if (!isWs(B_.text[i])) {
          any = true;
          if (!insB_[i]) all = false;
        }
    if (any && all) newParas.push_back(pa.p);
  }
  return newParas;
}

// Runs with removed text to place or inserted text, rebuilt in the order
// first met among the pieces.
void Marker::rebuildChangedRuns() {
  std::vector<pugi::xml_node> runs;
  std::unordered_set<const void*> seen;
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    const Piece& pc = pieces_[k];
    pugi::xml_node run = pc.el.parent();
    const Ns& ns = nsOf(pc.el);
    if (!ns.isW(run, "r") || seen.count(run.internal_object())) continue;
    bool rebuild = !dels_[k].empty();
    if (!rebuild) {
      if (ns.isW(pc.el, "t") || ns.isW(pc.el, "delText")) {
        for (std::int32_t i = std::max<std::int32_t>(pc.s, 0); i < pc.e && !rebuild; ++i) rebuild = insertedAt(i);
      } else {
        rebuild = insertedAt(pc.s);
      }
    }
    if (rebuild) {
      seen.insert(run.internal_object());
      runs.push_back(run);
    }
  }
  for (pugi::xml_node r : runs) rebuildRun(r);
}

// Runs of an entirely new paragraph that no piece brought into an insertion: the runs of
// a field's code (its characters and instructions, around a result that is inserted), and
// empty runs. Rejecting removes the paragraph's text and joins it to the next, so they go
// with it; left behind, a REF field's code would show its result again in the next
// paragraph. Pictures are never revisions and stay.
void Marker::insertWholeParagraphs(const std::vector<pugi::xml_node>& newParas) {
  for (pugi::xml_node p : newParas) {
    const Ns& ns = nsOf(p);
    std::vector<pugi::xml_node> runs;
    std::vector<pugi::xml_node> stack{p};
    while (!stack.empty()) {
      pugi::xml_node n = stack.back();
      stack.pop_back();
      for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (ns.isW(c, "ins") || ns.isW(c, "del") || ns.isW(c, "pPr")) continue;
        if (ns.isW(c, "r")) {
          bool picture = false;
          for (pugi::xml_node k : c.children()) picture |= isPicture(ns, k) || isNoteRef(ns, k);
          if (!picture) runs.push_back(c);
        } else if (ns.isW(c, "hyperlink") || ns.isW(c, "smartTag") || ns.isW(c, "customXml") || ns.isW(c, "bdo") ||
                   ns.isW(c, "dir")) {
          stack.push_back(c);
        }
      }
    }
    // `runs` holds each container's runs last first; wrapping keeps document order apart
    // from that, and joinNeighbourInsertions merges what ends up side by side.
    std::reverse(runs.begin(), runs.end());
    for (pugi::xml_node r : runs) {
      pugi::xml_node ins = r.parent().insert_child_before(ns.qn("ins").c_str(), r);
      fillRev(ns, ins, nextId_++, date_);
      ins.append_move(r);
      newIns_.push_back(ins);
      newInsSet_.insert(ins.internal_object());
    }
  }
}

// Insertions next to each other become one.
void Marker::joinNeighbourInsertions() {
  for (pugi::xml_node ins : newIns_) {
    Trash& tr = *trash_[rootIndex(roots_, ins.root())];
    if (tr.holds(ins)) continue;
    pugi::xml_node prev = prevElement(ins);
    if (!prev || !newInsSet_.count(prev.internal_object())) continue;
    while (pugi::xml_node c = ins.first_child()) prev.append_move(c);
    tr.put(ins);
  }
}

// Inserted paragraph marks: on entirely new paragraphs, and on the paragraph
// ends that the new version put between two words the original had in one
// paragraph, so that rejecting joins them again.
void Marker::markParagraphEnds(const std::vector<pugi::xml_node>& newParas) {
  std::unordered_set<const void*> marked;
  for (pugi::xml_node p : newParas)
    if (marked.insert(p.internal_object()).second) markNewParagraph(p);
  for (pugi::xml_node p : splitEnds_)
    if (marked.insert(p.internal_object()).second) markNewParagraph(p);
}

void Marker::run(const std::vector<const engine::Hunk*>& given) {
  collectTrees();
  markRealCharacters();
  std::vector<const engine::Hunk*> hunks = given;
  // Holds the hunks that `hunks` points to where it was extended.
  const std::vector<engine::Hunk> extended = extendOverBreaks(hunks);
  markCharacters(hunks);
  indexTextPieces();

  // Removed text, anchored in the new version.
  for (const engine::Hunk* h : hunks)
    if (h->a1 > h->a0) placeRemoved(*h);

  // Paragraph ends the new version put between two words of one paragraph
  // of the original, with the space that parted the words (as a deletion
  // after the first word, so rejecting does not run them together).
  splitEnds_ = splitEnds(hunks);
  keepSpacesAroundInsertions(hunks);

  const std::vector<pugi::xml_node> newParas = entirelyNewParagraphs();
  rebuildChangedRuns();
  insertWholeParagraphs(newParas);
  joinNeighbourInsertions();
  markParagraphEnds(newParas);
  for (const Removed& r : removed_) writeRemoved(r);
  moveLastMarks();
}

}  // namespace

namespace {

// Equal words that the comparison paired across parts (a full stop ending
// the original's body with one in the new version's footer, say) read in
// the wrong part once rejected: each such stretch becomes a removal from the
// original's part and an insertion in the new version's. A part the new
// version lacks counts as its body, where the original's text of that part
// goes. The hunks must run forward on both sides, as the comparison makes
// them; `text` is rebuilt to point into the returned list and the new hunks.
std::vector<engine::Hunk> partCrossings(const TextModel& A, const TextModel& B, std::vector<const engine::Hunk*>& text,
                                        bool notesKept) {
  std::vector<engine::Hunk> made;
  const auto nb = static_cast<std::int32_t>(B.text.size());
  const std::int32_t bNotes = std::min(B.notesStart, nb);
  const bool bHead = B.bodyStart > 0, bFoot = B.bodyEnd < bNotes, bNote = bNotes < nb && notesKept;
  auto partA = [&](std::int32_t o) {
    int p = partAt(A, o);
    if ((p == 0 && !bHead) || (p == 2 && !bFoot) || (p == 3 && !bNote)) p = 1;
    return p;
  };
  auto partB = [&](std::int32_t o) { return partAt(B, o); };
  const engine::Tk& ta = *A.tk;
  const engine::Tk& tb = *B.tk;
  std::vector<std::pair<std::size_t, engine::Hunk>> extra;  // to go before text[first]
  std::int32_t a = 0, b = 0;
  for (std::size_t k = 0; k <= text.size(); ++k) {
    std::int32_t a1 = k < text.size() ? text[k]->a0 : ta.n, b1 = k < text.size() ? text[k]->b0 : tb.n;
    if (a1 - a == b1 - b && a1 >= a) {
      for (std::int32_t i = 0; i < a1 - a;) {
        if (partA(ta.s[a + i]) == partB(tb.s[b + i])) {
          ++i;
          continue;
        }
        std::int32_t j = i;
        while (j < a1 - a && partA(ta.s[a + j]) != partB(tb.s[b + j])) ++j;
        engine::Hunk h;
        h.id = -1;
        h.a0 = a + i;
        h.a1 = a + j;
        h.b0 = b + i;
        h.b1 = b + j;
        extra.emplace_back(k, h);
        i = j;
      }
    }
    if (k < text.size()) {
      a = std::max(a, text[k]->a1);
      b = std::max(b, text[k]->b1);
    }
  }
  if (extra.empty()) return made;
  made.reserve(extra.size());
  for (auto& e : extra) made.push_back(e.second);
  std::vector<const engine::Hunk*> merged;
  std::size_t q = 0;
  for (std::size_t k = 0; k <= text.size(); ++k) {
    for (; q < extra.size() && extra[q].first == k; ++q) merged.push_back(&made[q]);
    if (k < text.size()) merged.push_back(text[k]);
  }
  text.swap(merged);
  return made;
}

}  // namespace

void markRevisions(const TextModel& A, const TextModel& B, const std::vector<Piece>& pieces,
                   const std::vector<engine::Hunk>& hunks, std::time_t when) {
  assert(A.tk && B.tk);
  std::vector<const engine::Hunk*> text;
  for (const engine::Hunk& h : hunks) {
    if (h.vis) continue;
    // A hunk outside the token lists is a caller's bug; it must stop here
    // rather than read past the texts, also in a release build.
    if (!(0 <= h.a0 && h.a0 <= h.a1 && h.a1 <= A.tk->n && 0 <= h.b0 && h.b0 <= h.b1 && h.b1 <= B.tk->n)) {
      std::fprintf(stderr, "markRevisions: hunk %d outside the token lists\n", static_cast<int>(h.id));
      std::abort();
    }
    text.push_back(&h);
  }
  if (pieces.empty() && B.paras.empty()) return;
  // Note references are never inserted (see isNoteRef): the new version's
  // notes stay in both views when it has any.
  const bool notes = !B.noteRefs.empty();
  std::vector<engine::Hunk> apart = partCrossings(A, B, text, notes);
  Marker m(A, B, pieces, when, notes);
  m.run(text);
}

// ------------------------------------------------------------ serializePart

namespace {
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

bool isUtf8Name(std::string_view e) {
  std::string low;
  for (char c : e) low += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return low == "utf-8" || low == "utf8";
}
}  // namespace

std::string serializePart(const pugi::xml_document& doc) {
  StringWriter w;
  pugi::xml_node first = doc.first_child();
  // The declaration the part had is kept, unless it names an encoding other
  // than the UTF-8 written here.
  bool keepDecl = first.type() == pugi::node_declaration &&
                  (!first.attribute("encoding") || isUtf8Name(first.attribute("encoding").value()));
  if (!keepDecl) w.out.append(XML_HEAD.data(), XML_HEAD.size());
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_declaration && !keepDecl) continue;
    if (n.type() == pugi::node_element && std::strcmp(n.name(), "bivera-removed") == 0) continue;
    n.print(w, "", pugi::format_raw, pugi::encoding_utf8);
  }
  return w.out;
}

}  // namespace exporter
