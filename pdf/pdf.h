// PDF documents in the core: the text model built from what the page's pdf.js
// extracted (the extraction record), the file's digital signatures, and the
// visual changes between two sides of a comparison.
//
// pdf.js itself runs in the page; everything here works on the record and on
// the file's bytes. Every function is synchronous, keeps no state between
// calls and is thread-safe for distinct inputs. Offsets count UTF-16 code
// units of a model's text (JavaScript string offsets); ranges are half-open.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "pdf/pdfdate.h"
#include "pdf/record.h"
#include "pdf/signatures.h"

namespace docx {
struct Model;
}

namespace pdf {

// The geometry of one text run that made it into the model's text, in page
// units (see record.h). Character c of the run covers xs[c] to xs[c + 1].
struct Item {
  int page = 0;  // 0-based page index
  double x = 0, base = 0, top = 0, h = 0, fh = 1, w = 0;
  std::vector<float> xs;  // the run's string length + 1 entries
  std::string font;       // the run's font family, UTF-8 ("" when none)
};

struct PageSize {
  double w = 0, h = 0;  // page units
};

// The PDF model of one side (kind "pdf").
// Invariants: text, cItem and cIdx have one entry per UTF-16 code unit; a
// character with cItem i ≥ 0 is code unit cIdx of run i's string, every run
// stands in text whole (less the hyphen of a word joined across a line
// break), in the order of items, and items' pages never
// decrease, along the body and then along the footnotes that follow it;
// separators are a single " " or "\n" with −1 in both maps; text
// ends with white space (a document without text is "\n").
struct Model {
  std::vector<PageSize> pages;
  std::vector<Item> items;
  std::u16string text;
  std::vector<std::int32_t> cItem;
  std::vector<std::int32_t> cIdx;
  int hints = 1;                         // as the Word model's count: never 0, the file gives its own page breaks
  std::optional<std::int64_t> modified;  // the saved date, ms since 1970 UTC
  std::vector<Vis> vis;                  // page by page; repeated pictures removed; Vis::sig indexes sigs
  std::vector<Sig> sigs;                 // in signing order, as readSignatures gives them
  std::vector<engine::Span> quiet;       // drawn but not compared: numbers after a leader at a line's end
  // Drawn but never compared, whatever the other side: runs whose font has
  // no usable Unicode mapping (their strings are not what is shown).
  std::vector<engine::Span> unreadable;
};

// The model from an extraction record and the file's signatures (from
// readSignatures on the file's bytes): running headers kept on their first
// page and running footers on their last (documents of more than one page),
// and page furniture found by repetition at any height counted once (three
// pages or more), repeated pictures removed, reading order per page (header
// by baseline and x, body in drawing order with each line's runs left to
// right, footer by baseline and x), the linear text with its separators
// (superscripts apart, hyphenated words joined, symbol-font bullets as the
// characters they show) with the footnotes after the whole body, signature
// boxes named after their signature, the saved
// date from ModDate, else CreationDate. Takes both by value: runs, edges and
// records are moved into the model. Failure: texts::Error when the record
// breaks a rule of checkRecord (a record from parseRecord never does).
Model buildPdfModel(Record rec, std::vector<Sig> sigs);

// Writes the model as the page draws it: {"kind":"pdf","text","items":[{page,
// x,base,top,h,fh,w,xs}],"cItem","cIdx","pages":[{w,h}],"vis":[{page,r,kind,
// field?,text,visible,sig?}],"modified":ms|null,"hints":1,"unreadable"?:
// [s, e, s, e, ...]} (unreadable only when there is some). A "sig" element
// carries `sig`, its signature as writeSigJson writes it, or null. Integer
// arrays are plain JSON arrays. Never fails.
// With `mapRuns`, `cItem` and `cIdx` go as "cRuns" instead: a flat array of
// [item, index, length] triples, in text order, each standing for `length`
// code units c, c + 1, ... with cItem = item and cIdx = index, index + 1, ...
// (a long document's map is a few hundred thousand numbers instead of two
// per code unit).
void writeModelJson(rapidjson::Writer<rapidjson::StringBuffer>& w, const Model& m, bool mapRuns = false);

// One side of a comparison as the visual pairing sees it: exactly one of
// `docx` (a Word model) and `pdf` (a PDF model), and `tk`, the token list of
// that model's text. Borrowed for the duration of the call.
struct VisSide {
  const docx::Model* docx = nullptr;
  const Model* pdf = nullptr;
  const engine::Tk* tk = nullptr;
};

// Adds the visual changes between the original A and the new version B to
// `res` (the result of engine::compare on A's and B's tokens): pairs the
// elements of both sides (by place and signature between two PDFs, by size
// when a Word model is involved), appends a "del" or "add" hunk with `vis`
// for every visible unpaired element, replaces `res.notes` with the notes of
// signatures added or removed without a visible box, then sorts all hunks by
// a0, b0 and previous position (stable) and renumbers `id` and `partner`.
// Labels, details and notes are translated (texts::tx). Raises nothing; a
// side that is neither or both kinds, or without `tk`, is a broken invariant
// of the caller (assertion).
void addVisualHunks(const VisSide& A, const VisSide& B, engine::Result& res);

}  // namespace pdf
