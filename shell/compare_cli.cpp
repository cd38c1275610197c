// The command-line comparison reads each file by its kind, builds its model
// the way the application does, and reports what the page would show: the
// changes with their words and a little context, and the share in common.
#include "shell/compare_cli.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "docx/docx.h"
#include "engine/engine.h"
#include "export/export.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace shell {

namespace {

constexpr const char* USAGE =
    "usage: bivera compare ORIGINAL NEW [--json] [--mode-a accept|reject] [--mode-b accept|reject] [--docx OUT.docx]\n"
    "  ORIGINAL and NEW are Word files (.docx) or UTF-8 text files.\n"
    "  --json     the whole result (hunks, segs, sim) as JSON\n"
    "  --mode-a   read the original's tracked changes as accepted (default) or rejected\n"
    "  --mode-b   the same for the new version\n"
    "  --docx     write the new version with every difference as a tracked change\n";

// Words of context shown on each side of a change.
constexpr int CONTEXT_TOKENS = 4;
// Longest stretch of a change's own text shown in the summary.
constexpr std::size_t MAX_SHOWN_CHARS = 90;

struct Side {
  std::string path;
  std::string kind;  // "docx" or "text"
  std::shared_ptr<const std::string> bytes;
  std::optional<docx::Src> src;
  std::u16string text;
  engine::Tk tk;
};

std::string lowerExt(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot);
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the whole file; an error message for the user when it cannot.
std::optional<std::string> readFile(const std::string& path, std::string& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    err = path + ": read error";
    return std::nullopt;
  }
  return ss.str();
}

struct Refusal {
  int status;
  std::string message;
};

std::optional<Refusal> loadSide(Side& s, docx::Mode mode) {
  std::string ext = lowerExt(s.path);
  if (ext == ".doc") return Refusal{1, texts::tx(".doc files aren’t supported: save them as .docx from Word.")};
  if (ext == ".pdf")
    return Refusal{2, s.path + ": PDF files are read by the page (pdf.js); open them with `bivera " + s.path +
                          " ...` or `bivera serve`."};
  std::string err;
  auto bytes = readFile(s.path, err);
  if (!bytes) return Refusal{2, err};
  s.bytes = std::make_shared<const std::string>(std::move(*bytes));
  if (ext == ".docx") {
    s.kind = "docx";
    s.src.emplace(docx::loadDocx(s.bytes));
    s.text = docx::buildDocxModel(*s.src, mode).text;
  } else {
    s.kind = "text";
    std::string_view v = *s.bytes;
    if (v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
    if (!texts::validUtf8(v)) return Refusal{2, s.path + ": not UTF-8 text (use a .docx or a UTF-8 text file)"};
    s.text = texts::fromUtf8(v);
  }
  s.tk = engine::tokenize(s.text);
  return std::nullopt;
}

// The text of tokens [t0, t1) of a side with its white space folded to single spaces.
std::string span(const Side& s, std::int32_t t0, std::int32_t t1, std::size_t maxChars) {
  if (t0 >= t1) return "";
  std::u16string out;
  for (char16_t c : std::u16string_view(s.text).substr(s.tk.s[t0], s.tk.e[t1 - 1] - s.tk.s[t0])) {
    bool space = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0xA0 || c == 0x0B || c == 0x0C;
    if (space) {
      if (!out.empty() && out.back() != u' ') out += u' ';
    } else {
      out += c;
    }
  }
  if (out.size() > maxChars) out = out.substr(0, maxChars) + u"…";
  return texts::toUtf8(out);
}

const char* typeLabel(const engine::Hunk& h) {
  switch (h.type) {
    case engine::HunkType::add:
      return "added";
    case engine::HunkType::del:
      return "removed";
    case engine::HunkType::mod:
      return "changed";
    case engine::HunkType::move:
      return h.moveSide == 0 ? "moved from" : "moved to";
  }
  return "changed";
}

void printSummary(const Side& a, const Side& b, const engine::Result& r) {
  int counts[4] = {0, 0, 0, 0};
  for (const auto& h : r.hunks) ++counts[static_cast<int>(h.type)];
  std::printf("Bivera: %s → %s\n", baseName(a.path).c_str(), baseName(b.path).c_str());
  std::printf("Text in common: %d%%\n", static_cast<int>(std::lround(r.sim * 100)));
  if (r.hunks.empty()) {
    std::printf("The two texts are identical: no words were added, removed or changed.\n");
    return;
  }
  std::printf("%zu %s: %d changed, %d added, %d removed, %d moved\n", r.hunks.size(),
              r.hunks.size() == 1 ? "change" : "changes", counts[2], counts[0], counts[1], counts[3] / 2);
  for (const auto& h : r.hunks) {
    std::printf("\n%3d. %s", h.id + 1, typeLabel(h));
    if (h.type == engine::HunkType::move) std::printf(" (see %d)", h.partner + 1);
    std::string oldText = span(a, h.a0, h.a1, MAX_SHOWN_CHARS), newText = span(b, h.b0, h.b1, MAX_SHOWN_CHARS);
    if (!oldText.empty() && !newText.empty())
      std::printf(": \"%s\" → \"%s\"\n", oldText.c_str(), newText.c_str());
    else
      std::printf(": \"%s\"\n", (oldText.empty() ? newText : oldText).c_str());
    // Context from the side that holds the change, or from A for a pure addition.
    bool onB = h.a0 == h.a1;
    const Side& s = onB ? b : a;
    std::int32_t t0 = onB ? h.b0 : h.a0, t1 = onB ? h.b1 : h.a1;
    std::string before = span(s, std::max(0, t0 - CONTEXT_TOKENS), t0, 200);
    std::string after = span(s, t1, std::min(s.tk.n, t1 + CONTEXT_TOKENS), 200);
    std::string inside = onB ? newText : oldText;
    if (h.type == engine::HunkType::mod) inside += " → " + newText;
    std::printf("     …%s [%s] %s…\n", before.c_str(), inside.c_str(), after.c_str());
  }
}

void printJson(const Side& a, const Side& b, const engine::Result& r) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  for (const Side* s : {&a, &b}) {
    w.Key(s == &a ? "a" : "b");
    w.StartObject();
    w.Key("name");
    std::string name = baseName(s->path);
    w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    w.Key("kind");
    w.String(s->kind.c_str());
    w.Key("tokens");
    w.Int(s->tk.n);
    w.EndObject();
  }
  w.Key("result");
  engine::writeResultJson(w, r);
  w.EndObject();
  std::fwrite(buf.GetString(), 1, buf.GetSize(), stdout);
  std::fputc('\n', stdout);
}

bool writeOut(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int runCompare(int argc, char** argv) {
  std::vector<std::string> files;
  bool json = false;
  std::string modeA = "accept", modeB = "accept", docxOut;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--json") {
      json = true;
    } else if (arg == "--mode-a" || arg == "--mode-b") {
      std::string& m = arg == "--mode-a" ? modeA : modeB;
      if (!value(m) || (m != "accept" && m != "reject")) {
        std::fprintf(stderr, "%s takes accept or reject\n%s", arg.c_str(), USAGE);
        return 2;
      }
    } else if (arg == "--docx") {
      if (!value(docxOut)) {
        std::fprintf(stderr, "--docx takes an output file\n%s", USAGE);
        return 2;
      }
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), USAGE);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) {
    std::fputs(USAGE, stderr);
    return 2;
  }

  Side a, b;
  a.path = files[0];
  b.path = files[1];
  try {
    for (Side* s : {&a, &b}) {
      if (auto refused = loadSide(*s, docx::parseMode(s == &a ? modeA : modeB))) {
        std::fprintf(stderr, "%s\n", refused->message.c_str());
        return refused->status;
      }
    }
  } catch (const texts::UserError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const texts::Error& e) {
    std::fprintf(stderr, "%s\n%s: %s\n", texts::tx("This file can’t be read.").c_str(), "cause", e.what());
    return 1;
  }

  engine::Result r = engine::compare(a.tk, b.tk);

  if (!docxOut.empty()) {
    if (a.kind != "docx" || b.kind != "docx") {
      std::fprintf(stderr, "--docx needs a Word file (.docx) on both sides\n");
      return 2;
    }
    try {
      exporter::ExportSide ea{&*a.src, nullptr, docx::parseMode(modeA)}, eb{&*b.src, nullptr, docx::parseMode(modeB)};
      std::string bytes = exporter::exportTrackedDocx(ea, eb, &r.hunks);
      if (!writeOut(docxOut, bytes)) {
        std::fprintf(stderr, "%s: %s\n", docxOut.c_str(), std::strerror(errno));
        return 2;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n%s: %s\n", texts::tx("The Word file couldn’t be prepared.").c_str(), "cause", e.what());
      return 1;
    }
  }

  if (json)
    printJson(a, b, r);
  else if (docxOut.empty())
    printSummary(a, b, r);
  else
    std::printf("Wrote %s: %zu %s as tracked changes.\n", docxOut.c_str(), r.hunks.size(),
                r.hunks.size() == 1 ? "difference" : "differences");
  return 0;
}

}  // namespace shell
