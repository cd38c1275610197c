// Phases of building the PDF model that work on the record before the text is
// laid out (pdf/model.cpp runs them in order). Internal to the pdf library.
#pragma once

#include <vector>

#include "pdf/record.h"

namespace pdf {

// skipped[p][r]: what becomes of run r of page p: read as drawn (0), left out
// of the text (furniture kept on another page), or kept where the page's
// header or footer stands in the reading order (furniture kept on this page).
using Skipped = std::vector<std::vector<char>>;
inline constexpr char SKIPPED = 1;
inline constexpr char KEPT_AS_HEADER = 2;
inline constexpr char KEPT_AS_FOOTER = 3;

// Page furniture found by repetition (documents of three pages or more):
// lines whose text, with numbers (arabic digits, roman numerals) and white
// space taken out, recurs at about the same height on at least half of the
// pages, and lines that hold only one number in such a place (page numbers),
// at any height and anywhere across the page. Each such line is kept once:
// on its first page when it stands in the upper half of the page, on its last
// one otherwise; its runs on the other pages are marked SKIPPED, those on
// the page that keeps it KEPT_AS_HEADER or KEPT_AS_FOOTER.
void markRepeatedLines(const Record& rec, Skipped& skipped);

}  // namespace pdf

namespace pdf {

// Runs of one line that were drawn out of order (a bullet after its word,
// brackets and commas in a pass of their own) are put in their order on the
// line: `body` holds a page's body runs in drawing order, line-end markers
// included. A line is the longest stretch of runs on one baseline (line-end
// markers between them are part of it); when its runs step back to the left,
// they are sorted by x, the markers inside it dropped and their line ends
// moved to the line's new last run. A line written right to left (more
// right-to-left letters than left-to-right ones) is read from the right by
// each run's right end, a stretch of runs that read left to right (a Latin
// term, a number) keeping its own order, whatever order they were drawn in.
void orderWithinLines(Page& pg, std::vector<int>& body);

// The private-use code points that Symbol and Wingdings fonts give their
// bullets and marks, as the characters they draw ("\uF0B7" is "•"); every
// other code unit unchanged. One code unit for one, so character edges stay.
char16_t plainBullet(char16_t c);

}  // namespace pdf

namespace pdf {

// A footnote's run: left out of the body's flow and read after the body of
// the whole document, with the other footnotes in page order.
inline constexpr char FOOTNOTE = 4;

// Footnotes (documents of two pages or more): at a page's foot, the lines in
// markedly smaller type than the page's body text, below a gap of more than
// a line, whose first line starts with a raised note mark (a number or a
// sign), have their runs marked FOOTNOTE (runs already left out stay so).
void markFootnotes(const Record& rec, Skipped& skipped);

}  // namespace pdf
