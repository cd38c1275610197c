// The extraction record: everything the page takes out of a PDF with pdf.js
// and hands to the core (PUT api/docs/{id}/pdf), from which the core builds
// the PDF model. The page produces exactly this; the core trusts none of it.
//
// JSON shape (UTF-8; numbers are JSON numbers, never strings):
//
//   { "pages": [ { "w": 595.28, "h": 841.89,
//                  "runs": [ { "str": "Hello", "hasEOL": false, "font": "sans-serif",
//                              "x": 72, "base": 100, "top": 89.2, "h": 13.5, "fh": 11,
//                              "w": 25.1, "xs": [72, 77.3, ..., 97.1] }, ... ],
//                  "vis":  [ { "page": 0, "r": {"x0": 10, "y0": 20, "x1": 110, "y1": 60},
//                              "kind": "Stamp", "field": "Approved", "text": "",
//                              "visible": true }, ... ] }, ... ],
//     "info": { "ModDate": "D:20240305090700+01'00'" | null,
//               "CreationDate": "D:..." | null } }
//
// The compact form, which the page sends (the same record, about a third of
// the size): each page an array [w, h, runs, vis]; each run an array
// [str, hasEOL 0/1, font, x, base, top, h, fh, w, [xs[0] − x, xs[1] − x, ...]]
// whose font is an index into the record's "fonts" (an array of the family
// strings) and which a line-end marker may end after hasEOL (["", 1]); each
// visual element an array [kind, x0, y0, x1, y1, visible 0/1, field, text,
// digest] whose page is the one listing it, the last three optional. Pages of
// both forms may be mixed.
//
// Geometry is in page units: PDF points of the page as pdf.js shows it
// through a viewport at scale 1 (origin top left, y downwards, the page's
// rotation applied).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace pdf {

// One text item of pdf.js's text content, in the order pdf.js lists them for
// the page (its drawing order). Items without a `str` field are left out by
// the page. An item whose string is empty counts only with `hasEOL`, as a
// line-end marker; an empty one without `hasEOL` is accepted and ignored.
struct Run {
  // `str`: the item's string. UTF-16 here; in JSON an ordinary string (lone
  // surrogates, which JSON.stringify writes as escapes, arrive as U+FFFD).
  std::u16string str;
  // `hasEOL`: the item ends its line (pdf.js's `hasEOL`). Optional, false.
  bool hasEOL = false;
  // `font`: the font family of the item's style (`styles[fontName]
  // .fontFamily`), UTF-8; "" when pdf.js gives none. Optional.
  std::string font;
  // The geometry of the run. With tf = viewport.transform × item.transform
  // (pdf.js Util.transform, viewport first), fh = √(tf[2]² + tf[3]²) or 1
  // when that is 0, and ascent/descent the style's (0.8 and −0.2 when missing
  // or zero):
  double x = 0;     // `x`    = tf[4], the left end of the baseline
  double base = 0;  // `base` = tf[5], the baseline
  double top = 0;   // `top`  = base − fh × ascent, the top of the line box
  double h = 0;     // `h`    = fh × (ascent − descent), the line box height
  double fh = 1;    // `fh`   the font height; > 0 (0 is read as 1, negative refused)
  double w = 0;     // `w`    = item.width, the run's width
  // `xs`: the character edges measured by the page: str.size() + 1 entries
  // (UTF-16 code units + 1), the left edge of each code unit and then the
  // right edge of the last; each a 32-bit float. For an empty string it may
  // be [] or [x]. The geometry fields are required for non-empty strings and
  // optional (0, fh 1) for empty ones.
  std::vector<float> xs;
  // `unreadable`: the run's font has no usable Unicode mapping for what it
  // draws, so its string is not the text shown. Optional, false; in the
  // compact form an eleventh field 0/1.
  bool unreadable = false;
};

// A non-text element of a page, as the page's pageVisuals collects it:
// signature widgets, other annotations, then pictures in drawing order.
struct Vis {
  int page = 0;   // `page`: 0-based; must equal the index of the page listing it
  engine::Box r;  // `r` {x0, y0, x1, y1}: the box; normalised here so x0 ≤ x1, y0 ≤ y1
  // `kind`: "sig", "img" or the annotation subtype, UTF-8; "" for an
  // annotation whose file names no subtype (labelled as any other annotation).
  std::string kind;
  // `field`: annotations only, the form-field name; null or absent → none.
  std::optional<std::string> field;
  std::string text;      // `text`: annotations only, their contents; absent/null → ""
  bool visible = false;  // `visible` (required)
  // Not in the record: the index in Model::sigs of the signature this box
  // shows, set by buildPdfModel for "sig" elements; -1 for none.
  int sig = -1;
  // `digest`: pictures only, a digest of the decoded picture, so that the same
  // picture is known wherever it moved; absent/null → "" (none known).
  std::string digest;
};

struct Page {
  double w = 0, h = 0;    // `w`, `h`: the viewport's size at scale 1; finite, ≥ 0
  std::vector<Run> runs;  // `runs`: required (may be empty)
  std::vector<Vis> vis;   // `vis`: optional, [] when absent
};

// The document information's dates, as pdf.js's getMetadata gives them
// (`info.ModDate`, `info.CreationDate`): raw ISO 32000 date strings. Null,
// absent or not a string → none (a document information that could not be
// read leaves the saved date empty, it never fails the record).
struct Info {
  std::optional<std::string> ModDate;
  std::optional<std::string> CreationDate;
};

struct Record {
  std::vector<Page> pages;  // `pages`: required, in page order (may be empty)
  Info info;                // `info`: optional
};

// A real PDF stays far below these; they bound what a hostile record can make
// the core allocate and keep every text offset inside a signed 32-bit integer.
inline constexpr std::size_t MAX_RECORD_PAGES = 100000;
inline constexpr std::size_t MAX_RECORD_UNITS = 200000000;  // UTF-16 code units of all runs

// Parses and checks an extraction record. Every number must be finite (and
// `xs` entries must fit a 32-bit float), every required field present with
// its type, `xs` as long as the string demands, `page` of a visual element
// the index of its page, and the totals within the limits above. Unknown
// fields are ignored. Failure: texts::Error naming the first fault and where
// it is ("pages[3].runs[17].xs: 6 entries for a string of 4 code units").
// Thread-safe; the result owns all its data.
Record parseRecord(std::string_view json);

// The same checks on a record built in code (parseRecord runs them too);
// texts::Error on the first fault.
void checkRecord(const Record& rec);

}  // namespace pdf
