// The command-line comparison reads each file by its kind, builds its model
// the way the application does, and reports what the page would show: the
// changes with their words and a little context, and the share in common.
//
// Everything it says goes through the strings table, in the application's
// language. The output file is checked before any work (it must not be one of
// the inputs, whatever its spelling, and its folder must take a new file),
// then written beside itself under a temporary name and renamed into place
// only once complete: a failure or an interrupt leaves what was there.
#include "shell/compare_cli.h"

#include <fcntl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "docx/docx.h"
#include "engine/engine.h"
#include "export/export.h"
#include "shell/shell.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace shell {

namespace {

std::string usage() {
  return texts::tx(
      "usage: bivera compare ORIGINAL NEW [--json] [--mode-a accept|reject] [--mode-b accept|reject] [--docx "
      "OUT.docx]\n"
      "  ORIGINAL and NEW are Word files (.docx) or UTF-8 text files.\n"
      "  --json     the whole result (hunks, segs, sim) as JSON, with each change’s removed and added text and its "
      "page\n"
      "  --mode-a   read the original's tracked changes as accepted (default) or rejected\n"
      "  --mode-b   the same for the new version\n"
      "  --docx     write the new version with every difference as a tracked change\n"
      "Exit status: 0 compared, 1 a file refused, 2 wrong usage or a file that can't be read or written.\n");
}

// Words of context shown on each side of a change.
constexpr int CONTEXT_TOKENS = 4;
// Longest stretch of a change's own text shown in the summary.
constexpr std::size_t MAX_SHOWN_CHARS = 90;
// Tries at a free temporary name beside the output before giving up.
constexpr int TEMP_TRIES = 100;

struct Side {
  std::string path;
  std::string kind;  // "docx" or "text"
  InputFile file;
  std::optional<docx::Src> src;
  std::u16string text;
  std::vector<engine::Span> quiet;  // drawn but not compared (Word: a table of contents' page numbers)
  engine::Tk tk;
  // Word files: where the body's text runs and the offsets its pages start at,
  // as the window breaks pages on the file's own page breaks; empty when the
  // file has none (the window then lays pages out by height, which only it knows).
  std::int32_t bodyStart = 0, bodyEnd = 0;
  std::vector<std::int32_t> pageStarts;
};

struct Failure {
  int status;  // 1 a file refused, 2 wrong usage or a file that can't be read or written
  std::string message;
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

// The offsets the body's pages start at after the first: a page break or a
// page-break marker saved by Word, in a paragraph of the body (not of a table),
// starts a page, unless it comes before anything on a page that has just begun.
void findPages(const docx::Model& m, Side& s) {
  s.bodyStart = m.blocks.empty() ? 0 : static_cast<std::int32_t>(m.text.size());
  s.bodyEnd = 0;
  for (const docx::Block& b : m.blocks) {
    if (b.kind != docx::Block::p) continue;
    if (b.label) s.bodyStart = std::min(s.bodyStart, b.ls);
    for (const docx::Piece& pc : b.pieces) {
      s.bodyStart = std::min(s.bodyStart, pc.s);
      s.bodyEnd = std::max(s.bodyEnd, pc.e + 1);
    }
  }
  if (s.bodyStart > s.bodyEnd) s.bodyStart = s.bodyEnd;
  if (m.hints == 0) return;
  std::int32_t pageBegun = s.bodyStart;  // where the page being filled began
  bool pageHasText = false;
  for (const docx::Block& b : m.blocks) {
    if (b.kind != docx::Block::p) {
      pageHasText = true;
      continue;
    }
    for (const docx::Piece& pc : b.pieces) {
      if (pc.t == docx::PieceT::page || pc.t == docx::PieceT::lrpb) {
        if (pageHasText && pc.s > pageBegun) {
          s.pageStarts.push_back(pc.s);
          pageBegun = pc.s;
          pageHasText = false;
        }
      } else if (pc.e > pc.s || pc.t == docx::PieceT::img) {
        pageHasText = true;
      }
    }
    if (b.label) pageHasText = true;
  }
}

// The page (from 1) of the side's text at `offset`; 0 when it is not known:
// a text file, a Word file without page breaks, or a header or footer.
int pageAt(const Side& s, std::int32_t offset) {
  if (s.kind != "docx" || s.pageStarts.empty() || offset < s.bodyStart || offset >= s.bodyEnd) return 0;
  return 1 +
         static_cast<int>(std::upper_bound(s.pageStarts.begin(), s.pageStarts.end(), offset) - s.pageStarts.begin());
}

// Reads one side. Throws what the readers throw; loadSideOrFailure sorts it.
std::optional<Failure> loadSide(Side& s, docx::Mode mode) {
  const texts::Vars name{{"name", s.path}};
  std::string ext = lowerExt(s.path);
  if (ext == ".doc") return Failure{1, texts::tx(".doc files aren’t supported: save them as .docx from Word.")};
  if (ext == ".pdf")
    return Failure{1, texts::tx("“{name}” is a PDF: PDFs are compared in the window or with bivera serve, not on the "
                                "command line.",
                                name)};
  std::string err;
  std::optional<InputFile> f = readInputFile(s.path, err);
  if (!f) return Failure{2, err};
  s.file = std::move(*f);
  if (ext == ".docx") {
    s.kind = "docx";
    s.src.emplace(docx::loadDocx(s.file.bytes));
    // Compared all the same, as the window does, with the same warning.
    if (s.src->damaged)
      std::fprintf(stderr, "%s\n", texts::tx("“{name}”: damaged file, the text may be incomplete.", name).c_str());
    docx::Model m = docx::buildDocxModel(*s.src, mode);
    findPages(m, s);
    s.text = std::move(m.text);
    s.quiet = std::move(m.quiet);
  } else {
    s.kind = "text";
    std::string_view v = *s.file.bytes;
    if (v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
    std::optional<std::u16string> text = texts::fromValidUtf8(v);
    // A picture, an archive or text in another encoding: not a kind this command reads.
    if (!text) return Failure{1, texts::tx("“{name}” is neither a Word file (.docx) nor UTF-8 text.", name)};
    s.text = std::move(*text);
  }
  s.tk = engine::tokenize(s.text, s.quiet);
  return std::nullopt;
}

std::optional<Failure> loadSideOrFailure(Side& s, docx::Mode mode) {
  try {
    return loadSide(s, mode);
  } catch (const texts::UserError& e) {
    return Failure{1, texts::namingFile(e.what(), s.path)};
  } catch (const texts::Error& e) {
    // Damage the reader found: the file is refused, the cause kept for whoever looks.
    return Failure{1, texts::cannotRead(s.path, e.what())};
  } catch (const std::bad_alloc&) {
    return Failure{1, texts::cannotRead(s.path, "out of memory")};
  }
}

// Both sides at once, the second on a thread of its own: each is a file, a
// model and its tokens that share nothing with the other, and on large files
// reading them is most of the wait. The first side's failure is the one told.
std::optional<Failure> loadBoth(Side& a, Side& b, docx::Mode modeA, docx::Mode modeB) {
  std::future<std::optional<Failure>> second;
  try {
    second = std::async(std::launch::async, [&b, modeB] { return loadSideOrFailure(b, modeB); });
  } catch (const std::system_error&) {
    // No thread to be had: one side after the other.
  }
  std::optional<Failure> fa = loadSideOrFailure(a, modeA);
  std::optional<Failure> fb = second.valid() ? second.get() : fa ? std::nullopt : loadSideOrFailure(b, modeB);
  return fa ? fa : fb;
}

// ---------------------------------------------------------------- the output file

// The temporary file of the output being written, removed if a signal stops
// the program: an interrupt leaves what was there and nothing beside it.
char tempPath[PATH_MAX + 64];
volatile std::sig_atomic_t tempLive = 0;
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

extern "C" void removeTempAndStop(int sig) {
  if (tempLive) ::unlink(tempPath);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string unwritableMessage(const std::string& path, const std::string& folder, int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return texts::tx("Can’t write “{name}”: the folder “{dir}” doesn’t exist.", {{"name", path}, {"dir", folder}});
    case EACCES:
    case EPERM:
    case EROFS:
      return texts::tx("Can’t write “{name}”: you can’t write in the folder “{dir}”.",
                       {{"name", path}, {"dir", folder}});
    case ENOSPC:
    case EDQUOT:
      return texts::tx("Can’t write “{name}”: the disk is full.", {{"name", path}});
    default:
      return texts::tx("Can’t write “{name}” ({cause}).", {{"name", path}, {"cause", std::strerror(e)}});
  }
}

// The output, opened as a temporary file beside where it goes, before any work
// is done.
class Output {
 public:
  ~Output() { discard(); }

  // Checks `path` against the inputs and creates the temporary file.
  std::optional<Failure> open(const std::string& path, const std::vector<const InputFile*>& inputs) {
    path_ = path;
    target_ = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      for (const InputFile* in : inputs)
        if (static_cast<unsigned long long>(st.st_dev) == in->dev &&
            static_cast<unsigned long long>(st.st_ino) == in->ino)
          return Failure{2, texts::tx("“{name}” is one of the files being compared: write the output to another file.",
                                      {{"name", path}})};
      if (S_ISDIR(st.st_mode)) return Failure{2, texts::tx("Can’t write “{name}”: it is a folder.", {{"name", path}})};
      if (!S_ISREG(st.st_mode))
        return Failure{2, texts::tx("Can’t write “{name}”: it is not an ordinary file.", {{"name", path}})};
      // A link stays a link: the file it leads to is the one replaced.
      char real[PATH_MAX];
      if (::realpath(path.c_str(), real)) target_ = real;
      mode_ = st.st_mode & 07777;
      replacing_ = true;
    }
    const std::string folder = folderOf(target_);
    const std::string stem = folder + "/." + baseName(target_) + ".tmp-" + std::to_string(::getpid()) + "-";
    if (stem.size() + 8 >= sizeof tempPath) return Failure{2, unwritableMessage(path, folder, ENAMETOOLONG)};
    for (int i = 0; i < TEMP_TRIES && fd_ < 0; ++i) {
      temp_ = stem + std::to_string(i);
      std::memcpy(tempPath, temp_.c_str(), temp_.size() + 1);
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        tempLive = 1;
      } else if (errno != EEXIST) {
        temp_.clear();
        return Failure{2, unwritableMessage(path, folder, errno)};
      }
    }
    if (fd_ < 0) {
      temp_.clear();
      return Failure{2, unwritableMessage(path, folder, EEXIST)};
    }
    for (int sig : CLEANUP_SIGNALS) std::signal(sig, removeTempAndStop);
    if (replacing_) (void)::fchmod(fd_, mode_);  // the replaced file's permissions carry over
    return std::nullopt;
  }

  // Writes all of `bytes` and puts the file in place.
  std::optional<Failure> commit(const std::string& bytes) {
    const std::string folder = folderOf(target_);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure{2, unwritableMessage(path_, folder, errno)};
      done += static_cast<std::size_t>(n);
    }
    // On disk before it takes the old file's place, so a crash cannot leave an empty file there.
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return Failure{2, unwritableMessage(path_, folder, errno)};
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return Failure{2, unwritableMessage(path_, folder, errno)};
    tempLive = 0;
    temp_.clear();
    return std::nullopt;
  }

  // Removes the temporary file; what was at the output stays as it was.
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    tempLive = 0;
    temp_.clear();
  }

 private:
  std::string path_, target_, temp_;
  int fd_ = -1;
  bool replacing_ = false;
  mode_t mode_ = 0;
};

// ---------------------------------------------------------------- reporting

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
  if (maxChars != std::string::npos && out.size() > maxChars) out = out.substr(0, maxChars) + u"…";
  return texts::toUtf8(out);
}

// The change's type as the change panel names it.
std::string typeLabel(const engine::Hunk& h) {
  switch (h.type) {
    case engine::HunkType::add:
      return texts::tx("Added");
    case engine::HunkType::del:
      return texts::tx("Removed");
    case engine::HunkType::mod:
      return texts::tx("Changed");
    case engine::HunkType::move:
      return texts::tx(h.moveSide == 0 ? "Moved from here (see {n})" : "Moved here (see {n})",
                       {{"n", std::to_string(h.partner + 1)}});
  }
  return texts::tx("Changed");
}

void printSummary(const Side& a, const Side& b, const engine::Result& r) {
  int counts[4] = {0, 0, 0, 0};
  for (const auto& h : r.hunks) ++counts[static_cast<int>(h.type)];
  std::printf("Bivera: %s → %s\n", baseName(a.path).c_str(), baseName(b.path).c_str());
  std::printf("%s\n", texts::tx("Text in common {pct}%", {{"pct", std::to_string(std::lround(r.sim * 100))}}).c_str());
  if (r.hunks.empty()) {
    std::printf("%s. %s\n", texts::tx("The two texts are identical").c_str(),
                texts::tx("No words were added, removed or changed.").c_str());
    return;
  }
  const std::string n =
      r.hunks.size() == 1 ? texts::tx("1 change") : texts::tx("{n} changes", {{"n", std::to_string(r.hunks.size())}});
  // The panel's filters with their counts; a move counts once, as in the panel.
  std::printf("%s: %s %d · %s %d · %s %d · %s %d\n", n.c_str(), texts::tx("Changes").c_str(), counts[2],
              texts::tx("Additions").c_str(), counts[0], texts::tx("Removals").c_str(), counts[1],
              texts::tx("Moves").c_str(), counts[3] / 2);
  for (const auto& h : r.hunks) {
    std::printf("\n%3d. %s", h.id + 1, typeLabel(h).c_str());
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
  // Each change in words, for scripts: what it removes and adds, and the page
  // of each side it is on (null where no page is known).
  w.Key("changes");
  w.StartArray();
  for (const auto& h : r.hunks) {
    w.StartObject();
    w.Key("id");
    w.Int(h.id);
    w.Key("type");
    w.String(engine::typeName(h.type));
    const std::string removed = span(a, h.a0, h.a1, std::string::npos), added = span(b, h.b0, h.b1, std::string::npos);
    w.Key("removed");
    w.String(removed.c_str(), static_cast<rapidjson::SizeType>(removed.size()));
    w.Key("added");
    w.String(added.c_str(), static_cast<rapidjson::SizeType>(added.size()));
    const auto page = [&](const Side& s, std::int32_t t0, std::int32_t t1) {
      // An empty range sits before the token it stops at (or after the last one).
      const std::int32_t at = t0 < t1 ? s.tk.s[t0] : t0 < s.tk.n ? s.tk.s[t0] : s.tk.n ? s.tk.e[s.tk.n - 1] : 0;
      const int p = pageAt(s, at);
      if (p > 0)
        w.Int(p);
      else
        w.Null();
    };
    w.Key("pageA");
    page(a, h.a0, h.a1);
    w.Key("pageB");
    page(b, h.b0, h.b1);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  std::fwrite(buf.GetString(), 1, buf.GetSize(), stdout);
  std::fputc('\n', stdout);
}

int fail(const Failure& f) {
  std::fprintf(stderr, "%s\n", f.message.c_str());
  return f.status;
}

int usageFailure(const std::string& what) {
  std::fprintf(stderr, "bivera compare: %s\n\n%s", what.c_str(), usage().c_str());
  return EXIT_USAGE;
}

}  // namespace

int runCompare(int argc, char** argv) {
  std::vector<std::string> files;
  bool json = false, wantDocx = false;
  std::string modeA = "accept", modeB = "accept", docxOut;
  bool optionsDone = false;  // after "--" a file may be named like an option
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (optionsDone) {
      files.push_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--mode-a" || arg == "--mode-b") {
      std::string& m = arg == "--mode-a" ? modeA : modeB;
      if (!value(m) || (m != "accept" && m != "reject"))
        return usageFailure(texts::tx("{option} takes accept or reject", {{"option", arg}}));
    } else if (arg == "--docx") {
      wantDocx = true;
      if (!value(docxOut) || docxOut.empty())
        return usageFailure(texts::tx("{option} needs the name of the file to write", {{"option", arg}}));
      // What is written is a Word file: a name of another kind would mislead whoever opens it.
      if (lowerExt(docxOut) != ".docx")
        return usageFailure(texts::tx("--docx writes a Word file: give it a name that ends in .docx, not “{name}”",
                                      {{"name", docxOut}}));
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usage().c_str(), stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageFailure(texts::tx("unknown option: {option}", {{"option", arg}}));
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) return usageFailure(texts::tx("give the two files to compare"));

  Side a, b;
  a.path = files[0];
  b.path = files[1];
  if (auto failure = loadBoth(a, b, docx::parseMode(modeA), docx::parseMode(modeB))) return fail(*failure);
  // Quiet text is left out only when both sides have some (see pairQuiet).
  if (!engine::pairQuiet(a.quiet, b.quiet))
    for (Side* s : {&a, &b})
      if (!s->quiet.empty()) s->tk = engine::tokenize(s->text);

  // The output is checked before the comparison: a wrong name costs no wait.
  Output out;
  if (wantDocx) {
    if (a.kind != "docx" || b.kind != "docx")
      return usageFailure(texts::tx("--docx needs a Word file (.docx) on both sides"));
    if (auto failure = out.open(docxOut, {&a.file, &b.file})) return fail(*failure);
  }

  engine::Result r = engine::compare(a.tk, b.tk);

  if (wantDocx) {
    std::string bytes;
    try {
      exporter::ExportSide ea{&*a.src, nullptr, docx::parseMode(modeA)}, eb{&*b.src, nullptr, docx::parseMode(modeB)};
      bytes = exporter::exportTrackedDocx(ea, eb, &r.hunks);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n(%s)\n", texts::tx("The Word file couldn’t be prepared.").c_str(), e.what());
      return 1;
    }
    if (auto failure = out.commit(bytes)) return fail(*failure);
  }

  if (json)
    printJson(a, b, r);
  else if (!wantDocx)
    printSummary(a, b, r);
  else
    std::printf("%s\n",
                r.hunks.size() == 1
                    ? texts::tx("Wrote “{name}”: 1 difference as a tracked change.", {{"name", docxOut}}).c_str()
                    : texts::tx("Wrote “{name}”: {n} differences as tracked changes.",
                                {{"name", docxOut}, {"n", std::to_string(r.hunks.size())}})
                          .c_str());
  return 0;
}

}  // namespace shell
