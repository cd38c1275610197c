// The Word file with tracked changes: the ZIP writer, the plain Word document
// made from a PDF, and the export that writes every text difference of a
// comparison into the new version as a Word insertion or deletion.
//
// Everything here is synchronous and keeps no state between calls; calls on
// different inputs may run on different threads at once. The XML trees passed
// in are changed in place and belong to the caller. Offsets count UTF-16 code
// units of a model's text; ranges are half-open.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "docx/docx.h"
#include "engine/engine.h"
#include "pdf/pdf.h"

namespace exporter {

// ---------------------------------------------------------------- ZIP writer

// The media type of the archive writeZip makes.
inline constexpr const char* DOCX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// CRC-32 of ISO 3309 as ZIP uses it (reflected 0xEDB88320); "123456789" gives
// 0xCBF43926. Thread-safe.
std::uint32_t crc32(std::string_view bytes);

// One entry as stored in a source archive: the stored (possibly compressed)
// bytes with the method, CRC and sizes recorded for them. `data` is a view
// into the source archive's buffer, which must outlive the writeZip call.
struct RawEntry {
  std::uint16_t method = 0;
  std::uint32_t crc = 0, csize = 0, usize = 0;
  std::string_view data;
};

// An entry to write: a new one (`text`, compressed here with raw DEFLATE at
// zlib's default level) or, when `raw` is set, a copied one written byte for
// byte with the source's method, CRC and sizes.
struct ZipEntry {
  std::string name;  // UTF-8
  std::string text;  // new entries: the content, UTF-8
  std::optional<RawEntry> raw;
};

// DOS time and date fields of a local time (seconds halved, years from 1980).
std::uint16_t dosTime(const std::tm& local);
std::uint16_t dosDate(const std::tm& local);

// The archive bytes: local headers with names and data in entry order, the
// central directory in the same order, then the end record; flags 0x0800,
// versions 20, no extra fields, comments or data descriptors; every entry gets
// the one DOS time and date of `local` (the overload without it reads the
// local clock once). Failure: texts::Error when the compressor fails or the
// entries cannot be represented with classic ZIP fields (more than 65535
// entries, 4 GiB or more).
std::string writeZip(const std::vector<ZipEntry>& entries);
std::string writeZip(const std::vector<ZipEntry>& entries, const std::tm& local);

// ------------------------------------------------------ pieces and the texts

// What begins every part the export writes as text.
inline constexpr std::string_view XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// A piece of the new version that the export can rewrite: the element it was
// read from (w:t or w:delText for a text piece; w:tab, w:br, w:sym... for a
// single element) and the offsets of its characters in the new version's text.
// `el` points into an XML tree the caller owns.
struct Piece {
  pugi::xml_node el;
  std::int32_t s = 0, e = 0;
};

// A model's text as the marking sees it: the text, its tokens, and the ranges
// of characters that are not text of the file (numbering labels with the space
// after them, note reference numbers, equation text), which a deletion never
// writes back. `text` and `tk` are views: their owners outlive the TextModel.
//
// A Word model's text is its headers, body, footers and notes one after the
// other; removed text goes back into the part it came from, so the parts'
// bounds are kept: the body is [bodyStart, bodyEnd), the headers before it,
// the footers after it up to notesStart, the notes from there on (a PDF's
// text is all body). `paras` are the new version's
// paragraphs in text order, each with the offset of the line feed that ends
// it: where removed text goes in a part without any text to stand beside.
struct TextModel {
  TextModel() = default;
  TextModel(std::u16string_view t, const engine::Tk* k, std::vector<std::pair<std::int32_t, std::int32_t>> u = {})
      : text(t), tk(k), unreal(std::move(u)) {}
  std::u16string_view text;
  const engine::Tk* tk = nullptr;
  std::vector<std::pair<std::int32_t, std::int32_t>> unreal;  // sorted, half-open
  std::int32_t bodyStart = 0, bodyEnd = INT32_MAX, notesStart = INT32_MAX;
  std::vector<std::int32_t> noteRefs;  // offsets of the note references, ascending
  std::vector<std::pair<pugi::xml_node, std::int32_t>> paras;
};

// The TextModel of a Word model (labels from ls to le + 1, text pieces without
// an element; its parts and paragraphs) and of a PDF model (all characters
// real, all body, no paragraphs). Views into `m`, `tk`.
TextModel textModelOf(const docx::Model& m, const engine::Tk& tk);
TextModel textModelOf(const pdf::Model& m, const engine::Tk& tk);

// Every piece of a Word model that has an element, over headers, body,
// footers and notes, tables cell by cell, text boxes at their place: the
// order of the model's text.
std::vector<Piece> piecesOf(const docx::Model& m);

// ------------------------------------------------------- plain Word from PDF

// The four fixed parts of the plain package, in the order they are written
// (before "word/document.xml"); each text begins with XML_HEAD.
struct PlainPart {
  std::string_view name;
  std::string_view text;
};
extern const std::array<PlainPart, 4> PLAIN_PARTS;

// The main document made from a PDF model: lines joined into paragraphs, size
// and bold guessed from the font height, a section from the first page; and
// its text pieces (each w:t with the offsets of its line in B's text, plus
// the added space). Raises nothing; a text without lines gives a body with
// one empty paragraph.
struct PlainDoc {
  std::unique_ptr<pugi::xml_document> doc;
  std::vector<Piece> pieces;
};
PlainDoc plainDocx(const pdf::Model& B);

// ------------------------------------------------------------- the revisions

// Applies the tracked revisions of one parsed Word part in place, as accepted
// (any mode but "reject") or rejected ("reject"), by the rule the Word model
// reads them by (docx::keptIn): text inserted and later deleted goes in both
// views, and marks between paragraphs read as the model reads them. Recorded
// formatting changes and cell and move-range marks go in both modes.
// Paragraphs whose mark is not in the view are joined with the next one
// unless a table, a section break or the end of their container stops it.
// Raises nothing.
void resolveRevisions(pugi::xml_node doc, std::string_view mode);

// Revision author and the moment of marking.
inline constexpr const char* AUTHOR = "Bivera";
// "YYYY-MM-DDTHH:MM:SSZ" of a moment, in UTC.
std::string isoDate(std::time_t when);

// Writes the text differences between the original A and the new version B
// into the XML trees of B's pieces, in place: insertions and deletions of
// runs, inserted paragraph marks on entirely new paragraphs, removed
// paragraphs as new paragraphs with deleted marks. Removed text goes into the
// part of B it came from in A (B's body for a part B lacks), beside B's
// paragraphs (B.paras) where that part has no text; equal words paired
// across parts are marked removed in one and inserted in the other. Revision ids start above
// the largest numeric w:id of those trees; every revision has author AUTHOR
// and the date `when` (UTC). Hunks with a visual part are left out; hunks must
// index A's and B's tokens: one out of range is a broken invariant of the
// caller and stops the program (exportTrackedDocx checks untrusted hunks).
void markRevisions(const TextModel& A, const TextModel& B, const std::vector<Piece>& pieces,
                   const std::vector<engine::Hunk>& hunks, std::time_t when);

// Serialises a part as the export writes it: XML_HEAD (unless the serialiser's
// output already begins with a declaration), the namespaces and declarations
// of the tree kept, no indentation added.
std::string serializePart(const pugi::xml_document& doc);

// --------------------------------------------------------------- the export

// One side of the comparison as the export needs it: exactly one of `src` (a
// Word file, read as `mode` shows it) and `pdf` (a PDF model) is set. For a
// Word new version the export reads the file again from src->zip's buffer, so
// the package on screen is never changed. Borrowed for the duration of the
// call.
struct ExportSide {
  const docx::Src* src = nullptr;
  const pdf::Model* pdf = nullptr;
  docx::Mode mode = docx::Mode::accept;
};

// The new version B with every text difference from the original A as a
// tracked change: the .docx bytes (media type DOCX_MIME). For a Word B, a
// fresh copy of its package with only the main document and the chosen
// header and footer rewritten (their own revisions applied as B.mode shows
// them) and every other entry copied byte for byte in source order; for a
// PDF B, the plain package. `screenHunks` are the text hunks on screen (those
// with `vis` are ignored); they are used when the rebuilt text of B equals
// the text on screen and every hunk lies within the token lists, otherwise
// (or when null) the two texts are compared afresh.
// Failure: texts::Error (a side that is neither or both kinds, damage found
// when reading the package again, compressor failure). Thread-safe for
// distinct inputs; the sides are only read (a Src's style cache fills, under
// its own lock).
std::string exportTrackedDocx(const ExportSide& A, const ExportSide& B, const std::vector<engine::Hunk>* screenHunks);

// The same with a fixed moment for the zip time stamps (local) and the
// revision dates (UTC), for tests and reproducible output.
std::string exportTrackedDocx(const ExportSide& A, const ExportSide& B, const std::vector<engine::Hunk>* screenHunks,
                              std::time_t when);

}  // namespace exporter
