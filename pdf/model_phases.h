// Phases of building the PDF model that work on the record before the text is
// laid out (pdf/model.cpp runs them in order). Internal to the pdf library.
#pragma once

#include <vector>

#include "pdf/record.h"

namespace pdf {

// skipped[p][r]: run r of page p stays out of the text (furniture kept on
// another page).
using Skipped = std::vector<std::vector<char>>;

// Page furniture found by repetition (documents of three pages or more):
// lines whose text, with numbers (arabic digits, roman numerals) and white
// space taken out, recurs at about the same height on at least half of the
// pages, and lines that hold only one number in such a place (page numbers),
// at any height and anywhere across the page. Each such line is kept once:
// on its first page when it stands in the upper half of the page, on its last
// one otherwise; its runs on the other pages are marked in `skipped`.
void markRepeatedLines(const Record& rec, Skipped& skipped);

}  // namespace pdf
