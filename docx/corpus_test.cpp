// Every Word file of the test documents either loads and builds in both
// revision views, with offsets that hold together, or is refused with a user
// message; damaged copies of them fail cleanly too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "docx/docx.h"
#include "texts/texts.h"
#include "texts/utf8.h"

using namespace docx;
namespace fs = std::filesystem;

namespace {

// A directory that cannot be opened sets `ec` and gives an empty list instead of throwing, so the
// caller has to check the size. Directory order is unspecified, hence the sort.
std::vector<fs::path> corpus() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(BIVERA_CORPUS_DIR, ec))
    if (e.path().extension() == ".docx") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Binary mode keeps the bytes as they are on disk; a file that cannot be opened gives an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Offsets grow monotonically, pieces lie inside the text, pictures are indexed.
void checkOffsets(const Model& m) {
  // Both counters run on through every walk and recursion below, so the walks must follow the
  // order in which the model lays out its text.
  std::int32_t at = 0;
  int vi = 0;
  // An ASSERT inside the lambda leaves only the current call; the walks around it go on.
  std::function<void(const std::vector<Block>&)> walk = [&](const std::vector<Block>& bs) {
    for (const Block& b : bs) {
      // A table adds no text of its own, not even a line end: only the paragraphs in its cells
      // move `at`.
      if (b.kind == Block::table) {
        for (auto& row : b.rows) {
          for (auto& c : row) walk(c.blocks);
        }
        continue;
      }
      if (b.label) {
        ASSERT_EQ(b.ls, at);
        ASSERT_EQ(m.text.substr(std::size_t(b.ls), std::size_t(b.le - b.ls)), *b.label);
        // One unit separates label and content: "1." at offset 0 has ls 0 and le 2, and the first
        // piece starts at 3.
        at = b.le + 1;
      }
      for (const Piece& p : b.pieces) {
        ASSERT_EQ(p.s, at);
        ASSERT_GE(p.e, p.s);
        if (p.t == PieceT::text) {
          ASSERT_EQ(m.text.substr(std::size_t(p.s), p.text.size()), p.text);
        }
        if (p.t == PieceT::img) {
          ASSERT_EQ(p.vi, vi++);
        }
        // The box's paragraphs take up its own range: a box at 5 holding just "ab" puts its line
        // end at 7 and must end at 8.
        if (p.t == PieceT::box) {
          walk(p.blocks);
          ASSERT_EQ(p.e, at);
        }
        if (p.note >= 0) {
          ASSERT_LT(std::size_t(p.note), m.notes.size());
        }
        at = p.e;
      }
      // The line end belongs to no piece, so an empty paragraph still takes one unit.
      ASSERT_EQ(m.text[std::size_t(at)], u'\n');
      ++at;
    }
  };
  walk(m.head);
  walk(m.blocks);
  walk(m.foot);
  for (const Note& n : m.notes) walk(n.blocks);
  ASSERT_FALSE(m.sections.empty());
  for (std::size_t k = 0; k < m.sections.size(); ++k) {
    // A start equal to the block count, or to the previous start, is allowed: such a section holds
    // no blocks.
    EXPECT_LE(m.sections[k].start, int(m.blocks.size()));
    if (k) EXPECT_GE(m.sections[k].start, m.sections[k - 1].start);
  }
  // Together with the contiguous pieces, this shows that no text lies outside the blocks walked.
  EXPECT_EQ(std::size_t(at), m.text.size());
  EXPECT_EQ(std::size_t(vi), m.vis.size());
}

enum class Outcome { built, refused, damaged };

// Other exceptions pass through and fail the calling test. Without `check`, only the JSON is
// tested for being non-empty.
Outcome tryFile(const std::string& bytes, bool check) {
  try {
    Src src = loadDocx(bytes);
    for (Mode mode : {Mode::accept, Mode::reject}) {
      Model m = buildDocxModel(src, mode);
      if (check) checkOffsets(m);
      EXPECT_FALSE(modelJson(m).empty());
    }
    // Reading every picture brings out damage that building the model need not touch.
    for (auto& [path, type] : src.media) media(src, path);
    return Outcome::built;
  } catch (const texts::UserError&) {
    return Outcome::refused;
  } catch (const texts::Error&) {
    return Outcome::damaged;
  }
}

TEST(Corpus, EveryWordFileLoadsOrIsRefused) {
  auto files = corpus();
  // Without this, an empty folder would pass the loop unnoticed.
  ASSERT_GT(files.size(), 10u) << "corpus not found at " << BIVERA_CORPUS_DIR;
  int built = 0;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    Outcome o = tryFile(slurp(f), true);
    EXPECT_NE(o, Outcome::damaged);
    if (o == Outcome::built) ++built;
  }
  // Up to three refusals are tolerated: of 50 files, at least 47 must build.
  EXPECT_GE(built, int(files.size()) - 3);
}

TEST(Corpus, KnownRefusals) {
  auto file = [](const char* name) { return slurp(fs::path(BIVERA_CORPUS_DIR) / name); };
  EXPECT_THROW(loadDocx(file("poi-truncated62886.docx")), texts::UserError);
  try {
    loadDocx(file("poi-stress025-no-document-xml.docx"));
    FAIL();
  } catch (const texts::UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Il file non sembra un documento Word: manca il contenuto principale.");
  }
}

TEST(Corpus, TrackedChangesDifferByView) {
  Src src = loadDocx(slurp(fs::path(BIVERA_CORPUS_DIR) / "poi-delins.docx"));
  EXPECT_GT(src.revs.count, 0);
  EXPECT_FALSE(src.revs.authors.empty());
  EXPECT_NE(buildDocxModel(src, Mode::accept).text, buildDocxModel(src, Mode::reject).text);
}

// A move whose destination holds text deleted after the move, and a source
// holding text inserted before it: no view shows the text that was moved in
// and then deleted (rejected, the first paragraph reads as the original: "s").
TEST(Corpus, TextMovedInAndThenDeletedIsInNeitherView) {
  Src src = loadDocx(slurp(fs::path(BIVERA_CORPUS_DIR) / "poi-Tika-792.docx"));
  // Brackets mark each body block, so an empty paragraph shows as "[]" rather than vanishing.
  auto body = [&](Mode mode) {
    std::u16string out;
    Model m = buildDocxModel(src, mode);
    for (const Block& b : m.blocks) {
      out += u"[";
      for (const Piece& p : b.pieces) out += p.text;
      out += u"]";
    }
    return texts::toUtf8(out);
  };
  EXPECT_EQ(body(Mode::accept), "[][b]");
  EXPECT_EQ(body(Mode::reject), "[s][]");
}

TEST(Corpus, DamagedCopiesFailCleanly) {
  // Truncations and flipped bytes of real files: any outcome but a crash.
  for (const char* name : {"poi-60329.docx", "poi-delins.docx", "poi-VariousPictures.docx"}) {
    std::string good = slurp(fs::path(BIVERA_CORPUS_DIR) / name);
    ASSERT_FALSE(good.empty());
    // The first copy loses the file's end, where a ZIP keeps its directory; the second loses its
    // beginning, which shifts every recorded offset.
    for (std::size_t cut : {good.size() / 3, good.size() / 2, good.size() - 30, good.size() - 1}) {
      tryFile(good.substr(0, cut), false);
      tryFile(good.substr(good.size() - cut), false);
    }
    // The fixed seed repeats the same damage on each run, while carrying it across rounds makes
    // the rounds differ.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 40; ++round) {
      std::string bad = good;
      for (int k = 0; k < 8; ++k) {
        seed = seed * 1103515245 + 12345;
        // The mask lies between 1 and 255, never 0, so each XOR really changes its byte.
        bad[(seed >> 4) % bad.size()] ^= char(1 + (seed >> 20) % 255);
      }
      tryFile(bad, false);
    }
  }
}

}  // namespace

namespace {

TEST(Examples, RevisedContractDiffersByView) {
  auto file = [](const char* name) { return slurp(fs::path(BIVERA_SOURCE_DIR) / "examples" / name); };
  Src a = loadDocx(file("original.docx")), b = loadDocx(file("revised.docx"));
  EXPECT_EQ(a.revs.count, 0);
  EXPECT_EQ(b.revs.count, 3);
  EXPECT_EQ(b.revs.authors, std::vector<std::string>{"Giulia Rossi"});
  // Both must be set before they are dereferenced below.
  ASSERT_TRUE(a.modified && b.modified);
  EXPECT_LT(*a.modified, *b.modified);
  Model acc = buildDocxModel(b, Mode::accept), rej = buildDocxModel(b, Mode::reject);
  EXPECT_NE(acc.text.find(u"ventiquattro mesi"), std::u16string::npos);
  EXPECT_NE(rej.text.find(u"dodici mesi"), std::u16string::npos);
  EXPECT_EQ(acc.head.size(), 1u);
  ASSERT_EQ(acc.foot.size(), 1u);
  int fields = 0;
  for (const Piece& p : acc.foot[0].pieces) fields += p.t == PieceT::field;
  EXPECT_EQ(fields, 2);
  EXPECT_EQ(acc.blocks[1].label, u"1.");
}

}  // namespace
