// Word documents: the ZIP archive reader, the Word package reader and the Word
// document model.
//
// Data flow: the file's bytes -> openZip (only the central directory is read)
// -> loadDocx (the parts a comparison needs, parsed once per file) -> Src ->
// buildDocxModel(src, mode) (once per revision view) -> Model, whose `text`
// the engine compares and whose pieces tie every character back to the page
// (writeModelJson) and to its XML element (the Word export).
//
// Failure: texts::UserError (already translated) for a file that is not a
// Word document at all; texts::Error for damage found while reading
// (offsets outside the file, corrupt compressed data, too much inflated
// data). buildDocxModel and writeModelJson never throw (except bad_alloc).
//
// Thread safety: a Zip is read-only after opening and may be read from several
// threads at once. A Src may be shared by concurrent buildDocxModel calls (its
// style cache is locked); whoever changes src.doc (the export, on its own
// fresh copy) must be its only user meanwhile.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <pugixml.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"

namespace docx {

// ---------------------------------------------------------------- ZIP reader

// Most inflated bytes one archive may hand out, counted once per entry over the
// archive's life. Word itself refuses documents above 512 MB, and the XML of
// the longest real documents we know inflates to a few hundred MB; past this a
// crafted file (a ZIP bomb) is stopped before it can exhaust memory.
inline constexpr std::uint64_t MAX_INFLATED_BYTES = std::uint64_t(1) << 30;  // 1 GiB

// One central-directory record. CRC and uncompressed size are as recorded and
// never verified.
struct ZipEntry {
  std::string name;          // UTF-8 (ill-formed name bytes became U+FFFD)
  std::uint16_t method = 0;  // 0 stored; anything else is inflated as raw DEFLATE
  std::uint32_t crc = 0;
  std::uint32_t csize = 0;  // stored (compressed) bytes
  std::uint32_t usize = 0;  // uncompressed size as recorded
  std::uint32_t off = 0;    // offset of the local header in the file
};

// An entry exactly as stored: `data` is a view into the archive's buffer
// (valid while the Zip, or its buffer(), is alive), never a copy.
struct ZipRaw {
  ZipEntry entry;
  std::string_view data;
};

class Zip {
 public:
  // Entry names in central-directory order; a repeated name stands once, at
  // its first place, with the values of its last record.
  const std::vector<std::string>& names() const { return names_; }
  // The record of `name` (exact, case-sensitive), or nullptr.
  const ZipEntry* entry(std::string_view name) const;
  // The stored bytes of `name`. Throws texts::Error when there is no such
  // entry or when its data lies outside the file.
  ZipRaw raw(std::string_view name) const;
  // The content of `name` (stored, or inflated); nullopt when there is no such
  // entry. Throws texts::Error for data outside the file, a DEFLATE stream
  // that does not decode, or an archive past MAX_INFLATED_BYTES.
  // `limit`: the most bytes this one entry may give (texts::Error past it).
  std::optional<std::string> bytes(std::string_view name, std::uint64_t limit = MAX_INFLATED_BYTES) const;
  // bytes() as UTF-8 text: a leading byte-order mark dropped, ill-formed
  // sequences replaced by U+FFFD. Same failures as bytes().
  std::optional<std::string> text(std::string_view name, std::uint64_t limit = MAX_INFLATED_BYTES) const;
  // The whole file the archive was opened on.
  const std::shared_ptr<const std::string>& buffer() const { return buf_; }
  // True once an entry read by bytes() or text() did not match the CRC-32
  // its directory record gives: its content was handed out all the same, but
  // the file is damaged. Thread-safe.
  bool damaged() const { return damaged_.load(); }

  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;
  ~Zip();

 private:
  friend std::shared_ptr<const Zip> openZip(std::shared_ptr<const std::string> buf);
  Zip() = default;
  std::string inflateEntry(std::size_t idx, std::uint64_t limit) const;
  void checkCrc(const ZipEntry& e, unsigned long crc) const;

  std::shared_ptr<const std::string> buf_;
  std::vector<std::string> names_;
  std::vector<ZipEntry> entries_;  // parallel to names_
  std::unordered_map<std::string, std::size_t> index_;
  mutable std::atomic<std::uint64_t> inflated_{0};
  mutable std::unique_ptr<std::atomic<bool>[]> charged_;  // per entry: already counted against the cap
  mutable std::atomic<bool> damaged_{false};
};

// Opens the archive held whole in `buf` (kept alive by the handle, never
// copied). Reads only the end record and the central directory.
// Throws texts::UserError "The file is not a valid Word document (.docx)."
// when no end record is found or the directory runs outside the file (the
// archive itself is broken). Thread-safe.
std::shared_ptr<const Zip> openZip(std::shared_ptr<const std::string> buf);
std::shared_ptr<const Zip> openZip(std::string bytes);

// Most bytes one XML part of a package may inflate to. A 500-page document's
// main part is about 6 MB; past this a part is refused as too large before
// it is parsed.
inline constexpr std::uint64_t MAX_XML_PART_BYTES = std::uint64_t(64) << 20;  // 64 MiB

// ------------------------------------------------------------------ limits
//
// What one Word document may hold, so that the largest file the readers
// accept costs a few hundred MB once read and a comparison of two stays near
// 1.5 GB (bench/memory_bench.cpp measures both on crafted files). Bytes are
// not the measure: six bytes of XML ("<w:p/>") make a pugixml node of 64
// bytes and a paragraph of the model of about 1.3 KB. Real files stay far
// below every one of these: the 500-page document of the benchmarks has
// 202,000 tags, 135,000 attributes, 9,300 blocks, 18,700 pieces and 1.8
// million characters.
// A file past any of them is refused with the user error of tooLarge().

// Tags ('<') and attribute values ('=') over all the parts a package parses,
// counted before parsing: each tag makes at most two nodes (an element and
// its text) of 64 bytes, each attribute 40 bytes.
inline constexpr std::uint64_t MAX_XML_TAGS = 2'000'000;
inline constexpr std::uint64_t MAX_XML_ATTRS = 2'000'000;
// Nesting of one part, the document element at 1 (text nodes count as a
// level). Real parts stay under 40 (tables in tables, text boxes in
// drawings); the bound keeps every walk over a tree, pugixml's own recursive
// ones among them (freeing a subtree), far from the end of any thread's stack.
inline constexpr std::size_t MAX_XML_DEPTH = 1'000;
// One model: paragraphs, tables and cells; pieces; UTF-16 units of text
// (labels included).
inline constexpr std::size_t MAX_MODEL_BLOCKS = 150'000;
inline constexpr std::size_t MAX_MODEL_PIECES = 500'000;
inline constexpr std::size_t MAX_MODEL_TEXT = 8'000'000;

// Throws the user error "The file is too large: ..." (translated).
[[noreturn]] void tooLarge();

// ------------------------------------------------------- namespaces and XML

// The transitional WordprocessingML main namespace and the relationships
// namespace of its references.
inline constexpr const char* W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* RNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Resolves prefixes through the xmlns declarations in scope. Built once per
// parsed part: a prefix declared only on the document element resolves
// without walking up the tree; any other is looked up through the ancestors.
// Valid as long as the document's declarations do not change.
class Ns {
 public:
  Ns() = default;
  explicit Ns(const pugi::xml_document& doc);
  // The namespace bound to `prefix` ("" for the default namespace) where `el`
  // stands; empty when none.
  std::string_view uri(pugi::xml_node el, std::string_view prefix) const;
  // The namespace of an element's own name.
  std::string_view nsOf(pugi::xml_node el) const;
  // True when `el` is named `local` in namespace W.
  bool isW(pugi::xml_node el, std::string_view local) const;

 private:
  void bindScoped(pugi::xml_node root);

  std::unordered_map<std::string, std::string> rootDecl_;  // prefix -> uri, declared on the document element only
  std::unordered_map<std::string, bool> scoped_;           // prefixes declared below the document element
  // For each element that names a scoped prefix (its own or an attribute's):
  // element address and prefix -> the binding in force there, found in one
  // pass so that no look-up walks the ancestors.
  std::unordered_map<std::string, std::string_view> bound_;
};

// A parsed XML part and its namespace resolver. The document lives on the
// heap so that element handles stay valid however the record moves.
struct Xml {
  std::unique_ptr<std::string> text;  // the part's text, parsed in place: the tree points into it
  std::unique_ptr<pugi::xml_document> doc;
  Ns ns;
  // What the part holds in memory: its text and pugixml's nodes and
  // attributes, counted once parsed.
  std::size_t weight = 0;
};

// Tags and attributes of the XML texts a package has parsed so far.
struct XmlBudget {
  std::uint64_t tags = 0, attrs = 0;
};

// Counts the tags and attribute values of `text` into `budget`; tooLarge()
// when the budget passes MAX_XML_TAGS or MAX_XML_ATTRS. Call it before
// parsing, so that a crafted part never gets its tree.
void chargeXml(std::string_view text, XmlBudget& budget);

// Parses `text` without DTD processing or entity expansion (only the five
// predefined entities and character references are decoded). Malformed XML
// is not an error: the document holds what was read before the fault.
// A tree nested deeper than MAX_XML_DEPTH is refused with tooLarge().
// The text is parsed in place (move it in to avoid a copy).
Xml parseXml(std::string text);

// The local part of an element's or attribute's name.
std::string_view localName(const char* qname);
inline std::string_view localName(pugi::xml_node n) { return localName(n.name()); }

// The attribute `name` in namespace W, else the one literally named "w:" +
// name; nullopt when neither exists.
std::optional<std::string_view> wa(const Ns& ns, pugi::xml_node el, std::string_view name);
// Relationship id of a reference: `r:id` in namespace RNS, else literally "r:id".
std::optional<std::string_view> rid(const Ns& ns, pugi::xml_node el, std::string_view name = "id");
// Child elements with local name `local` in any namespace, in document order.
std::vector<pugi::xml_node> kids(pugi::xml_node el, std::string_view local);
// The first of them; an empty node when there is none or `el` is empty.
pugi::xml_node kid(pugi::xml_node el, std::string_view local);
// An on/off property: true without w:val; false for "0", "false", "off", "none".
bool on(const Ns& ns, pugi::xml_node prop);

// --------------------------------------------------------- property records

// Longest text a property is read with (a font name, a colour, an alignment,
// a list id...), in bytes; longer ones are cut at a character boundary.
// Properties are copied into every paragraph and piece that uses them, so a
// crafted style must not multiply the document; real values are a few dozen
// bytes.
inline constexpr std::size_t MAX_PROP_BYTES = 256;

// A tab stop: where (twips from the paragraph's left indent... as Word, from
// the text's left edge), how text aligns on it ("left", "right", "center",
// "decimal", "bar"; "clear" removes an inherited stop at that place) and what
// fills the room before it ("dot", "hyphen", "underscore", "middleDot",
// "heavy", "none").
struct TabStop {
  double pos = 0;
  std::string val = "left";
  std::string leader = "none";
  bool operator==(const TabStop& o) const { return pos == o.pos && val == o.val && leader == o.leader; }
};

// Tab stops of one paragraph, at most this many (Word allows 64).
inline constexpr std::size_t MAX_TAB_STOPS = 64;

// Paragraph properties; every field absent until set. Lengths in twips.
// One side of a paragraph's border: its line style as written ("none"
// where a style's border is taken away), width and distance from the text
// in points, colour "#" + six hex digits or "auto".
struct ParaBorder {
  std::string val;
  double sz = 0, space = 0;
  std::string color = "auto";
};
bool operator==(const ParaBorder& a, const ParaBorder& b);

struct PPr {
  std::optional<std::string> jc;
  std::optional<double> indL, indR, hang, first, before, after;
  std::optional<double> line;  // 240ths of a line (auto) or twips (exact, atLeast)
  std::optional<std::string> lineRule;
  std::optional<std::string> numId;  // "0" means no numbering
  std::optional<int> ilvl;           // 0-based list level
  std::optional<bool> pbb;           // page break before
  // Tab stops, by position; an overlay merges them (a "clear" stop removes
  // one at its place), and the paragraph's resolved list holds no "clear".
  std::vector<TabStop> tabs;
  std::optional<std::string> shd;    // shading fill, "#" + six hex digits
  std::optional<bool> ctx;           // contextual spacing: none between paragraphs of one style
  std::optional<ParaBorder> bdr[5];  // top, left, bottom, right, between
  std::optional<std::string> style;  // the paragraph style's id (resolved paragraphs only)
};

// Run properties; every field absent until set. `sz` in half-points.
struct RPr {
  std::optional<bool> b, i, strike, dstrike, caps, smallCaps, vanish, u;
  std::optional<double> sz;
  std::optional<std::string> color;  // "#" + value as written, or "auto" (automatic colour)
  std::optional<std::string> va;     // vertical alignment as written
  std::optional<std::string> hl;     // highlight colour name
  std::optional<std::string> font;
  std::optional<std::string> fontTheme;  // theme reference, resolved by the model
};

bool operator==(const PPr& a, const PPr& b);
bool operator==(const RPr& a, const RPr& b);

// Overlays: every field set in `over` replaces the one in `base`.
void overlay(PPr& base, const PPr& over);
void overlay(RPr& base, const RPr& over);

// Read the children of a w:pPr / w:rPr into `into` (in document order, later
// duplicates win) and return it; an empty element leaves it unchanged.
PPr& readPPr(const Ns& ns, pugi::xml_node pPr, PPr& into);
RPr& readRPr(const Ns& ns, pugi::xml_node rPr, RPr& into);

// ------------------------------------------------------------ styles, lists

struct StyleRaw {
  std::string type;
  std::optional<std::string> based;
  pugi::xml_node pPr, rPr;  // the style's own property elements, unread
  pugi::xml_node tblPr;     // a table style's table properties, unread
};

struct Resolved {
  PPr p;
  RPr r;
};

// Styles of a package. `raw` handles point into the styles part held by the
// Src. The cache fills as styles are resolved (under its own lock).
struct Styles {
  PPr dp;  // document default paragraph properties
  RPr dr;  // document default run properties
  std::unordered_map<std::string, StyleRaw> raw;
  std::optional<std::string> defP;  // default paragraph style id
  Ns ns;                            // resolver of the styles part

  mutable std::unordered_map<std::string, std::shared_ptr<const Resolved>> cache;
  // Results replaced in the cache (a basedOn cycle resolves a style twice)
  // stay alive, so references handed out never dangle.
  mutable std::vector<std::shared_ptr<const Resolved>> replaced;
  std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
};

// Styles record of a parsed styles part; nullptr or an empty part gives an
// empty record.
Styles parseStyles(const Xml* part);

// The resolved properties of style `id` with its basedOn chain (at most 21
// styles; a cycle ends quietly). An unknown or empty id gives empty
// properties. The result is shared through the cache: copy it, never change
// it; it stays valid as long as `st`.
const Resolved& resolveStyle(const Styles& st, std::string_view id);

struct Level {
  long long start = 1;
  std::string fmt = "decimal";
  std::string text;  // level text as written, UTF-8
  std::string suff = "tab";
  PPr p;
  RPr r;
};

struct NumInst {
  std::optional<std::string> abs;  // abstract numbering id
  std::map<int, long long> ov;     // level -> start override
};

struct Numbering {
  // abstract numbering id -> levels by w:ilvl (holes are nullopt)
  std::unordered_map<std::string, std::vector<std::optional<Level>>> abs;
  std::unordered_map<std::string, NumInst> nums;
};

Numbering parseNumbering(const Xml* part);

// A counter value in a numbering format ("lowerLetter", "upperRoman",
// "decimalZero", "ordinal", "none", anything else decimal).
std::u16string fmtNum(long long n, std::string_view fmt);
// The character shown for a bullet or symbol text (symbol-font characters
// from U+F000 mapped to their Unicode look-alikes, else "•").
std::u16string bulletChar(std::u16string_view s);
// Text in font `font` as it looks: in Symbol and Wingdings (and with any
// font, in the private-use range U+F020 to U+F0FF that Word writes for them)
// the characters those fonts draw as bullets, arrows, ticks or Greek letters
// become those characters.
std::u16string symbolText(std::u16string s, std::string_view font);

// ---------------------------------------------------------- package reader

// Relationship id -> normalised package path (external targets left out).
using Rels = std::unordered_map<std::string, std::string>;

// The relationships of the part at `partPath` ("word/_rels/document.xml.rels"
// for "word/document.xml"); empty when the relationship part is missing.
// Throws texts::Error for a relationship without Target or unreadable data.
// With `budget`, the part is counted into it first (see chargeXml).
Rels readRels(const Zip& zip, std::string_view partPath, XmlBudget* budget = nullptr);
// `target` of a relationship of the part at `partPath`, as a package path:
// "/" roots it, else it is relative to the part's folder; "." and empty
// segments dropped, ".." removes the segment before it.
std::string resolveTarget(std::string_view partPath, std::string_view target);

// A header, footer or notes part, with its own relationships.
struct HeadFoot {
  Xml xml;
  Rels rels;
  std::string path;
};

// One section of the body: its properties (the w:sectPr of the paragraph
// that ends it, or the body's own for the last one) and the header and
// footer it shows, as indexes into Src::heads and Src::foots (-1 for none).
// A section without a reference of some type takes the previous section's.
struct SectRefs {
  pugi::xml_node sectPr;
  int head = -1, foot = -1;
};

struct Revs {
  int count = 0;                     // distinct w:id among ins, del, moveFrom, moveTo of the main document
  std::vector<std::string> authors;  // distinct non-empty authors, in collection order
  std::vector<int> perAuthor;        // parallel to authors: how many of the counted revisions each wrote
};

struct Theme {
  std::optional<std::string> minor, major;  // Latin typefaces
};

// The parsed package of one .docx file. Movable, not copyable.
struct Src {
  std::shared_ptr<const Zip> zip;
  Xml doc;  // word/document.xml (doc.doc is the pugi::xml_document)
  Xml stylesXml, numberingXml;
  Theme theme;
  Rels rels;  // of the main document
  // Every header and footer part a section shows, each once, in the order
  // the sections first show them; `header` and `footer` point to the last
  // section's (into these vectors; null when it shows none).
  std::vector<HeadFoot> heads, foots;
  HeadFoot* header = nullptr;
  HeadFoot* footer = nullptr;
  std::vector<SectRefs> sections;  // in body order; the last is the body's own w:sectPr
  std::optional<HeadFoot> footnotes, endnotes;
  // Fonts embedded in the package (word/fonts/*.odttf), served among `media`
  // as "font/ttf" once their obfuscation is undone with `key`.
  struct Font {
    std::string family, path;
    bool b = false, i = false;
    std::string key;  // the 16 bytes the first 32 bytes of the font are XORed with
  };
  std::vector<Font> fonts;
  // Package paths of the pictures the parts refer to that exist in the
  // archive -> content type the store serves them with.
  std::map<std::string, std::string> media;
  Styles styles;
  Numbering numbering;
  Revs revs;
  std::optional<double> modified;  // last saved, ms since 1970 UTC
  // A part read for the comparison failed its CRC-32 check: the text may be
  // incomplete (the user is told, the comparison goes on).
  bool damaged = false;
};

// Reads a .docx file held whole in `bytes`.
// Throws texts::UserError "The file is not a valid Word document (.docx)."
// (not a ZIP archive) or "The file doesn’t look like a Word document: its main
// content is missing." (no word/document.xml); texts::Error for other damage
// that stops the reading. Missing optional parts are not errors.
// A package past MAX_XML_PART_BYTES, MAX_XML_TAGS, MAX_XML_ATTRS or
// MAX_XML_DEPTH is refused with the user error of tooLarge().
Src loadDocx(std::shared_ptr<const std::string> bytes);
Src loadDocx(std::string bytes);

// What `src` holds in memory apart from the file's own bytes: the parsed
// parts, relationships, styles and numbering (within a small factor).
std::size_t srcWeight(const Src& src);

// Longest package path a picture may have, in bytes. Every picture piece
// copies its path; a picture under a longer one is drawn as missing.
inline constexpr std::size_t MAX_MEDIA_PATH_BYTES = 1024;

// A picture of the package for the store: its bytes and content type;
// nullopt when `path` is not one of src.media. Throws texts::Error when the
// entry cannot be read.
struct Media {
  std::string bytes;
  std::string contentType;
};
std::optional<Media> media(const Src& src, std::string_view path);

// The 16-byte key of an embedded font from its w:fontKey GUID ("{...}"): the
// GUID's 32 hexadecimal digits read as bytes from the last to the first;
// empty when the text is no GUID.
std::string fontKey(std::string_view guid);

// ----------------------------------------------------------- document model

enum class Mode { accept, reject };
// "reject" -> reject; anything else -> accept.
Mode parseMode(std::string_view s);

// Where content stands among tracked revision marks, and which view keeps it:
// the one rule that the model and the Word export both read revisions by.
// Inside an insertion (w:ins, w:moveTo) content is kept when accepting,
// inside a deletion (w:del, w:moveFrom) when rejecting; a deletion inside an
// insertion is text inserted and later deleted, which neither version holds.
// Otherwise the innermost mark decides (an insertion inside a deletion, which
// Word does not write, reads as an insertion).
enum class Rev : unsigned char { none, ins, del, insDel };
// The kind of mark an element of the WordprocessingML namespace with this
// local name is: ins for "ins" and "moveTo", del for "del" and "moveFrom",
// none for anything else.
Rev markKind(std::string_view local);
// The state inside a mark of kind `mark` met in state `outer`.
Rev nestRev(Rev outer, Rev mark);
// The state of a paragraph mark (or any marked properties) carrying marks of
// these kinds, in any order: both together is an inserted mark later deleted.
Rev propsRev(bool inserted, bool deleted);
// Whether content in state `r` is in the view `mode`.
bool keptIn(Rev r, Mode mode);

enum class PieceT { text, tab, br, page, lrpb, field, img, box };
const char* pieceName(PieceT t);  // "text", "tab", "br", "page", "lrpb", "field", "img", "box"

struct AnchorPos {
  std::string rel;                   // relativeFrom
  double off = 0;                    // posOffset in points
  std::optional<std::string> align;  // align text
  std::optional<double> pct;         // offset as a share of the frame it is relative to (0.5: halfway)
};

struct Anchor {
  std::optional<AnchorPos> h, v;
  bool behind = false;
};

struct Block;

// One piece of a paragraph's content. `s`, `e` are its offsets in the model's
// text (UTF-16 code units, half-open); pieces that add no text have s == e.
struct Piece {
  PieceT t = PieceT::text;
  std::int32_t s = 0, e = 0;
  std::u16string text;                   // text pieces
  std::shared_ptr<const RPr> r;          // text and field pieces (shared by the pieces of one run)
  pugi::xml_node el;                     // source element (w:t, w:delText, w:tab, w:br, w:sym, ...); empty for
                                         // note numbers, equation text, page, lrpb, field and picture pieces
  std::string field;                     // field pieces: "PAGE" or "NUMPAGES"
  std::optional<std::string> src;        // picture: package path served by the store; none when unknown
  double w = 0, h = 0;                   // picture size in points
  std::shared_ptr<const Anchor> anchor;  // picture: none when inline
  std::string alt;                       // picture description, UTF-8
  int vi = -1;                           // picture: index in Model::vis
  bool quiet = false;                    // text drawn but not compared: a table of contents' page number
  int note = -1;                         // note reference number: index in Model::notes
  std::vector<Block> blocks;             // text box: its content, read at its anchor (w, h, anchor as pictures)
};

// The borders of a table (top, left, bottom, right, inside horizontal,
// inside vertical) or of a cell (the first four), each its width in points
// (0: none) when given.
struct Borders {
  std::optional<double> side[6];
  bool any() const {
    for (const auto& b : side)
      if (b) return true;
    return false;
  }
};

struct Cell {
  std::vector<Block> blocks;
  int span = 1;                    // grid columns
  bool cont = false;               // continues a vertical merge
  std::optional<double> w;         // width in twips, when given as such
  std::optional<std::string> shd;  // shading fill, "#" + six hex digits
  Borders borders;
};

// Longest numbering label, in UTF-16 code units. A label is its level text
// with the counters put in, repeated on every item of the list; real ones are
// a few characters, and a crafted level text is cut here rather than
// multiplied into a text that exhausts memory.
inline constexpr std::size_t MAX_LABEL_CHARS = 1000;

struct Block {
  enum Kind { p, table } kind = p;
  // paragraph
  PPr pp;  // resolved paragraph properties ("p" in JSON)
  RPr base;
  std::vector<Piece> pieces;
  std::optional<std::u16string> label;
  std::optional<RPr> labelR;
  std::optional<std::string> suff;
  std::int32_t ls = -1, le = -1;  // label offsets in text (set only with a label)
  pugi::xml_node el;              // the w:p the block was read from; empty for a part's trailing carry
  // table
  std::vector<std::vector<Cell>> rows;
  std::vector<double> grid;  // column widths in twips (w:tblGrid)
  Borders borders;           // the table's own, else its style's
};

struct PageGeom {
  double w = 11906, h = 16838;  // twips
  double top = 1440, bottom = 1440, left = 1440, right = 1440;
  double header = 720, footer = 720;
};

// A picture as the visual pairing sees it.
struct Vis {
  std::string kind = "img";
  double w = 0, h = 0;   // points
  std::int32_t pos = 0;  // offset in text
  int vi = 0;            // own index in vis
  std::string alt;
  bool visible = true;
  std::optional<std::string> src;  // package path, as in the piece
};

// One section of the body as drawn: its page, the first body block it
// holds, the header and footer it shows (indexes into Model::heads and
// Model::foots, -1 for none) and how it begins ("nextPage", "continuous",
// "evenPage", "oddPage", "nextColumn").
struct Section {
  PageGeom page;
  int start = 0;
  int head = -1, foot = -1;
  std::string type = "nextPage";
};

// A footnote or endnote, read where its reference first stands: its blocks
// follow the body's and footer's text, in reference order.
struct Note {
  bool end = false;  // an endnote
  int no = 0;        // the number its reference shows
  std::vector<Block> blocks;
};

// A font the package embeds, as the page loads it: its family name, its
// path among the media, and which face it is.
struct EmbeddedFont {
  std::string family, src;
  bool b = false, i = false;
};

struct Model {
  std::string kind = "docx";
  std::vector<EmbeddedFont> fonts;
  // `head` and `foot` hold every header (footer) part one after the other;
  // `heads` (`foots`) gives each part's range of blocks in them.
  std::vector<Block> blocks, head, foot;
  std::vector<std::pair<int, int>> heads, foots;
  std::vector<Section> sections;  // at least one
  std::vector<Note> notes;
  PageGeom page;  // the last section's
  std::u16string text;
  RPr defR;
  int hints = 0;  // explicit page breaks + saved page-break markers
  std::vector<Vis> vis;
  std::vector<engine::Span> quiet;  // text drawn but not compared (the quiet pieces), ascending
};

// The Word model of `src` with tracked revisions all accepted or all
// rejected. Throws the user error of tooLarge() as soon as the model would
// pass MAX_MODEL_BLOCKS, MAX_MODEL_PIECES or MAX_MODEL_TEXT, and nothing else
// (except bad_alloc); never changes src's XML (only the style cache fills). Pieces' `el` point into src's XML trees:
// the model is valid while `src` lives and its trees are not changed.
Model buildDocxModel(const Src& src, Mode mode);

// Writes the model as one JSON object for the page: kind, text, blocks, head,
// foot, page, defR, hints, vis. Blocks: {kind:"p", p, base, pieces, label?,
// labelR?, suff?, ls?, le?} or {kind:"table", rows:[[{blocks, span, cont}]]}.
// Pieces: {t, s, e} plus text, r (text); field, r (field); src?, w, h,
// anchor?, alt, vi (img). Absent optional fields are omitted; no `el`.
void writeModelJson(rapidjson::Writer<rapidjson::StringBuffer>& w, const Model& m);
std::string modelJson(const Model& m);

// Writes the package's revision summary for the pane head's selector:
// {count, authors: [{name, count}]}, the names as the package has them.
void writeRevsJson(rapidjson::Writer<rapidjson::StringBuffer>& w, const Revs& revs);

}  // namespace docx
