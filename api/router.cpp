// The router: one entry point for every request of the page, whichever door
// it came through (the desktop shell's custom scheme or `serve`).
//
// Endpoints (paths from the page's root):
//   POST   api/docs?name=&type=&mtime=   store a file; Word: parsed now, PDF: signatures now
//   PUT    api/docs/{id}/pdf             the PDF model from the page's extraction record
//   GET    api/docs/{id}/media/{path}    a picture of a Word package
//   DELETE api/docs/{id}                 release a document
//   POST   api/compare                   compare two stored documents
//   POST   api/export/docx               the new version with tracked changes
//   GET    api/launch, api/launch/{i}    the files named on the command line
//   GET    api/ocr, POST api/ocr/{job}/page, DELETE api/ocr/{job}
//                                        text recognition of scanned pages (ocr_routes.h)
//
// Failure is sorted once, here: a UserError becomes 422 with its message for
// the user; an HttpError (the request itself is wrong) its own status; a
// texts::Error (damaged input, failed dependency) 400 and anything else 500,
// both logged with their cause and answered with a generic message. Nothing
// escapes handle().
#include <rapidjson/stringbuffer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/json_io.h"
#include "api/ocr_routes.h"
#include "api/store.h"
#include "docx/docx.h"
#include "engine/engine.h"
#include "export/export.h"
#include "pdf/pdf.h"
#include "pdf/record.h"
#include "pdf/signatures.h"
#include "texts/space.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace api {

namespace {

constexpr const char* DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr const char* PDF_TYPE = "application/pdf";

std::string lowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Text from outside (query values, file names) made well-formed UTF-8, so that
// every answer that repeats it stays valid JSON.
std::string cleanUtf8(std::string_view s) {
  return texts::validUtf8(s) ? std::string(s) : texts::toUtf8(texts::fromUtf8(s));
}

std::vector<std::string_view> splitPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> seg;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    seg.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return seg;
}

const std::string* queryValue(const Request& req, const char* name) {
  auto it = req.query.find(name);
  return it == req.query.end() ? nullptr : &it->second;
}

// What `readSide` decides from a file's name and type.
enum class Intake { docx, pdf, doc, other };

Intake intakeOf(std::string_view name, std::string_view type) {
  const std::string low = lowerAscii(name);
  if (endsWith(low, ".docx") || type.find("wordprocessingml") != std::string_view::npos) return Intake::docx;
  if (endsWith(low, ".pdf") || type == PDF_TYPE) return Intake::pdf;
  if (endsWith(low, ".doc")) return Intake::doc;
  return Intake::other;
}

// The type a launch file is reported with, as a file picker would give it.
std::string launchType(std::string_view path) {
  const std::string low = lowerAscii(path);
  if (endsWith(low, ".docx")) return DOCX_TYPE;
  if (endsWith(low, ".pdf")) return PDF_TYPE;
  return "";
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct LaunchFile {
  std::string path, name, type;
  double mtime = 0;
  std::uint64_t size = 0;
  int slot = 0;       // its place on the command line: 0 the original, 1 the new version
  std::string error;  // why it can't be read, translated; empty when it can
};

// One line on stderr for whoever looks: the request, what became of it (in the
// application's language) and the cause as the code that failed put it.
void logFailure(const Request& req, const char* what, const std::string& cause) {
  const std::string line =
      texts::tx("{method} {path}: {what}: {cause}",
                {{"method", req.method}, {"path", req.path}, {"what", texts::tx(what)}, {"cause", cause}});
  std::fprintf(stderr, "bivera: %s\n", line.c_str());
}

// A PDF whose text holds nothing but white space has no selectable text.
bool blankText(const std::u16string& t) {
  for (char16_t c : t)
    if (!texts::isWhiteSpace(c)) return false;
  return true;
}

void writeStr(JsonWriter& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

// The revision views of a request: two entries, each "accept", "reject" or
// null (a PDF side, or the default view of a Word side, which is "accept").
std::array<docx::Mode, 2> modesOf(const rapidjson::Value& body) {
  std::array<docx::Mode, 2> modes{docx::Mode::accept, docx::Mode::accept};
  const rapidjson::Value* m = field(body, "modes");
  if (!m) return modes;
  if (!m->IsArray() || m->Size() != 2) throw badRequest("\"modes\" must be an array of two entries");
  for (rapidjson::SizeType i = 0; i < 2; ++i) {
    const rapidjson::Value& v = (*m)[i];
    if (v.IsNull()) continue;
    const std::string_view s = v.IsString() ? std::string_view(v.GetString(), v.GetStringLength()) : "";
    if (s == "reject")
      modes[i] = docx::Mode::reject;
    else if (s != "accept")
      throw badRequest("each entry of \"modes\" must be \"accept\", \"reject\" or null");
  }
  return modes;
}

engine::HunkType hunkTypeOf(std::string_view s) {
  if (s == "add") return engine::HunkType::add;
  if (s == "del") return engine::HunkType::del;
  if (s == "mod") return engine::HunkType::mod;
  if (s == "move") return engine::HunkType::move;
  throw badRequest("unknown hunk type \"" + cleanUtf8(s) + "\"");
}

// The text hunks on screen, as the page sent them. Visual hunks (with `vis`)
// are left out: the export writes text differences only.
std::vector<engine::Hunk> hunksOf(const rapidjson::Value& arr) {
  if (!arr.IsArray()) throw badRequest("\"hunks\" must be an array");
  std::vector<engine::Hunk> out;
  out.reserve(arr.Size());
  for (const rapidjson::Value& o : arr.GetArray()) {
    if (!o.IsObject()) throw badRequest("every hunk must be an object");
    if (field(o, "vis")) continue;
    engine::Hunk h;
    h.id = intField(o, "id");
    h.a0 = intField(o, "a0");
    h.a1 = intField(o, "a1");
    h.b0 = intField(o, "b0");
    h.b1 = intField(o, "b1");
    h.type = hunkTypeOf(stringField(o, "type"));
    if (field(o, "partner")) h.partner = intField(o, "partner");
    if (field(o, "moveSide")) h.moveSide = intField(o, "moveSide");
    out.push_back(h);
  }
  return out;
}

// The tokens of one side of a comparison, refused as too large past
// MAX_TOKENS_PER_SIDE: the matcher's working memory grows with them.
engine::Tk sideTokens(const std::u16string& text, const std::vector<engine::Span>& quiet,
                      const std::vector<engine::Span>& opaque = {}) {
  engine::Tk tk = engine::tokenize(text, quiet, opaque);
  if (static_cast<std::size_t>(tk.n) > MAX_TOKENS_PER_SIDE) docx::tooLarge();
  return tk;
}

void requireMethod(const Request& req, const char* method) {
  const bool headForGet = req.method == "HEAD" && std::string_view(method) == "GET";
  if (req.method != method && !headForGet) {
    Headers h;
    h["Allow"] = method;
    throw HttpError(405, "method " + req.method + " not allowed here; use " + method, std::move(h));
  }
}

}  // namespace

struct Router::Impl {
  explicit Impl(std::vector<std::string> launchFiles) : launch(std::move(launchFiles)) {}

  Store store{MAX_DOCS, MAX_STORE_BYTES};
  const std::vector<std::string> launch;
  OcrRoutes ocr;

  Response dispatch(const Request& req);

  std::shared_ptr<Doc> docOf(std::string_view id) {
    std::shared_ptr<Doc> d = store.get(std::string(id));
    if (!d) throw unknownDocs({cleanUtf8(id)});
    return d;
  }

  // Both documents of a comparison or an export; a 404 names every one the
  // store no longer holds, so the page sends them all again at once.
  std::array<std::shared_ptr<Doc>, 2> docsOf(const std::string (&ids)[2]) {
    std::array<std::shared_ptr<Doc>, 2> d{store.get(ids[0]), store.get(ids[1])};
    std::vector<std::string> missing;
    for (int i = 0; i < 2; ++i)
      if (!d[i] && std::find(missing.begin(), missing.end(), cleanUtf8(ids[i])) == missing.end())
        missing.push_back(cleanUtf8(ids[i]));
    if (!missing.empty()) throw unknownDocs(std::move(missing));
    return d;
  }

  static HttpError unknownDocs(std::vector<std::string> ids) {
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + id;
    // The page also knows the refusal by its opening words.
    HttpError e(404, "unknown document " + list);
    e.missing = std::move(ids);
    return e;
  }

  Response upload(const Request& req);
  Response putPdf(std::string_view id, const Request& req);
  Response media(std::string_view id, const std::string& path);
  Response compare(const Request& req);
  Response exportDocx(const Request& req);
  Response release(std::string_view id);

  // The PDF model of a PDF document; 409 while the page has not sent it.
  std::shared_ptr<const pdf::Model> pdfModelOf(const Doc& d) {
    std::shared_ptr<const pdf::Model> m = d.pdfModel();
    if (!m) throw HttpError(409, "the PDF model of " + d.id + " is missing: PUT api/docs/" + d.id + "/pdf first");
    return m;
  }
  Response launchList();
  Response launchFile(std::string_view index);
  std::vector<LaunchFile> launchFiles();
};

Router::Router(std::vector<std::string> launchFiles) : impl_(std::make_unique<Impl>(std::move(launchFiles))) {}
Router::~Router() = default;

std::size_t Router::docCount() const { return impl_->store.size(); }

Response Router::handle(const Request& req) {
  Response r;
  try {
    if (req.body.size() > MAX_BODY_BYTES)
      throw HttpError(413, "request body of " + std::to_string(req.body.size()) + " bytes is over the limit of " +
                               std::to_string(MAX_BODY_BYTES));
    r = impl_->dispatch(req);
  } catch (const texts::UserError& e) {
    r = errorAnswer(422, e.what(), true);
  } catch (const HttpError& e) {
    logFailure(req, "refused", e.what());
    r = errorAnswer(e.status, cleanUtf8(e.what()), false, e.missing);
    for (const auto& [k, v] : e.headers) r.headers[k] = v;
  } catch (const texts::Error& e) {
    logFailure(req, "unreadable input", e.what());
    r = errorAnswer(400, "the request's data could not be read", false);
  } catch (const std::bad_alloc&) {
    logFailure(req, "failed", texts::tx("out of memory"));
    r = errorAnswer(500, "internal error", false);
  } catch (const std::exception& e) {
    logFailure(req, "failed", e.what());
    r = errorAnswer(500, "internal error", false);
  } catch (...) {
    logFailure(req, "failed", texts::tx("unknown exception"));
    r = errorAnswer(500, "internal error", false);
  }
  r.headers.emplace("Cache-Control", "no-store");  // unless the endpoint chose otherwise
  // A comparison's working memory, or a released document, is freed by now;
  // the arenas would keep its pages.
  if (req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS") releaseFreedMemory();
  return r;
}

Response Router::Impl::dispatch(const Request& req) {
  const std::vector<std::string_view> seg = splitPath(req.path);
  const std::size_t n = seg.size();
  auto is = [&](std::size_t i, std::string_view s) { return i < n && seg[i] == s; };
  // The route's one method is checked once the path is known, so a wrong
  // method on a real path answers 405 and an unknown path 404.
  auto on = [&](const char* method) {
    requireMethod(req, method);
    return true;
  };
  if (is(0, "api") && n >= 2) {
    const bool docs = is(1, "docs"), withId = docs && n >= 3 && !seg[2].empty();
    if (docs && n == 2 && on("POST")) return upload(req);
    if (withId && n == 3 && on("DELETE")) return release(seg[2]);
    if (withId && n == 4 && is(3, "pdf") && on("PUT")) return putPdf(seg[2], req);
    if (withId && n >= 5 && is(3, "media") && on("GET")) {
      std::string path(seg[4]);
      for (std::size_t i = 5; i < n; ++i) path.append("/").append(seg[i]);
      return media(seg[2], path);
    }
    if (n == 2 && is(1, "compare") && on("POST")) return compare(req);
    if (n == 3 && is(1, "export") && is(2, "docx") && on("POST")) return exportDocx(req);
    if (n == 2 && is(1, "launch") && on("GET")) return launchList();
    if (n == 3 && is(1, "launch") && on("GET")) return launchFile(seg[2]);
    if (n == 2 && is(1, "ocr") && on("GET")) return ocr.info();
    if (n == 3 && is(1, "ocr") && on("DELETE")) return ocr.cancel(seg[2]);
    if (n == 4 && is(1, "ocr") && is(3, "page") && on("POST")) return ocr.page(seg[2], req);
  }
  throw HttpError(404, "no such endpoint: " + cleanUtf8(req.path));
}

// ------------------------------------------------------------------ uploads

Response Router::Impl::upload(const Request& req) {
  const std::string* nameQ = queryValue(req, "name");
  const std::string* typeQ = queryValue(req, "type");
  const std::string* mtimeQ = queryValue(req, "mtime");
  auto d = std::make_shared<Doc>();
  d->name = cleanUtf8(nameQ ? *nameQ : "");
  d->type = cleanUtf8(typeQ ? *typeQ : "");
  if (mtimeQ && !mtimeQ->empty()) {
    std::size_t used = 0;
    try {
      d->mtime = std::stod(*mtimeQ, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != mtimeQ->size()) throw badRequest("mtime must be a number of milliseconds");
  }

  switch (intakeOf(d->name, d->type)) {
    case Intake::doc:
      throw texts::UserError(texts::tx(".doc files aren’t supported: save them as .docx from Word."));
    case Intake::other:
      throw texts::UserError(texts::tx("“{name}” is not a .docx or .pdf file.", {{"name", d->name}}));
    case Intake::docx:
      d->kind = Kind::docx;
      break;
    case Intake::pdf:
      d->kind = Kind::pdf;
      break;
  }

  auto bytes = std::make_shared<const std::string>(req.body);
  d->bytes = bytes;
  std::size_t weight = bytes->size();
  if (d->kind == Kind::docx) {
    try {
      d->src = std::make_shared<const docx::Src>(docx::loadDocx(bytes));
    } catch (const texts::UserError& e) {
      // The reader cannot know the name; with two files chosen the user must.
      throw texts::UserError(texts::namingFile(e.what(), d->name));
    } catch (const texts::Error& e) {
      // Damage that stops the reading: the user is told which file and why,
      // as the command line tells it.
      throw texts::UserError(texts::cannotRead(d->name, e.what()));
    }
    weight += docx::srcWeight(*d->src);
  } else {
    try {
      d->sigs = pdf::readSignatures(*bytes);
    } catch (const texts::Error& e) {
      throw texts::UserError(texts::cannotRead(d->name, e.what()));
    }
  }

  const std::string id = store.add(d, weight);
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  w.Key("id");
  writeStr(w, id);
  if (d->kind == Kind::docx) {
    w.Key("kind");
    w.String("docx");
    w.Key("modified");
    writeDate(w, d->src->modified);
    w.Key("revs");
    docx::writeRevsJson(w, d->src->revs);
    w.Key("damaged");
    w.Bool(d->src->damaged);
  } else {
    w.Key("kind");
    w.String("pdf");
    w.Key("sigs");
    w.StartArray();
    for (const pdf::Sig& g : d->sigs) pdf::writeSigJson(w, g);
    w.EndArray();
  }
  w.EndObject();
  return jsonAnswer(200, buf);
}

// ---------------------------------------------------------- the PDF model

Response Router::Impl::putPdf(std::string_view id, const Request& req) {
  std::shared_ptr<Doc> d = docOf(id);
  if (d->kind != Kind::pdf) throw HttpError(409, "document " + d->id + " is not a PDF");
  auto model = std::make_shared<const pdf::Model>(pdf::buildPdfModel(pdf::parseRecord(req.body), d->sigs));
  if (blankText(model->text))
    throw texts::UserError(texts::tx("“{name}” has no selectable text: it’s probably a scan.", {{"name", d->name}}));
  store.setPdfModel(d, model, req.body.size());
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  // The page asks for the map from characters to items as runs (?map=runs).
  const std::string* map = queryValue(req, "map");
  pdf::writeModelJson(w, *model, map && *map == "runs");
  return jsonAnswer(200, buf);
}

// ---------------------------------------------------------------- pictures

Response Router::Impl::media(std::string_view id, const std::string& path) {
  std::shared_ptr<Doc> d = docOf(id);
  if (d->kind != Kind::docx) throw HttpError(404, "document " + d->id + " has no pictures to serve");
  std::optional<docx::Media> m = docx::media(*d->src, path);
  if (!m) throw HttpError(404, "no picture " + cleanUtf8(path) + " in " + d->id);
  Response r;
  r.contentType = m->contentType;
  r.body = std::move(m->bytes);
  // A picture is the file's content, not ours: never sniffed as something
  // else, and an SVG opened on its own runs nothing.
  r.headers["X-Content-Type-Options"] = "nosniff";
  r.headers["Content-Security-Policy"] = "default-src 'none'; style-src 'unsafe-inline'; sandbox";
  // Ids are never reused, so a picture at one address never changes.
  r.headers["Cache-Control"] = "private, max-age=86400, immutable";
  return r;
}

// -------------------------------------------------------------- comparing

namespace {

// One side of a comparison, its model built for the requested view.
struct Side {
  std::shared_ptr<Doc> doc;
  std::optional<docx::Model> word;
  std::shared_ptr<const pdf::Model> pdf;
  engine::Tk tk;

  const std::u16string& text() const { return word ? word->text : pdf->text; }
  const std::vector<engine::Span>& quiet() const { return word ? word->quiet : pdf->quiet; }
  const std::vector<engine::Span>& unreadable() const {
    static const std::vector<engine::Span> none;
    return word ? none : pdf->unreadable;
  }
  pdf::VisSide vis() const { return pdf::VisSide{word ? &*word : nullptr, word ? nullptr : pdf.get(), &tk}; }
};

}  // namespace

Response Router::Impl::compare(const Request& req) {
  const rapidjson::Document body = parseBody(req.body);
  const std::string ids[2] = {stringField(body, "a"), stringField(body, "b")};
  const std::array<docx::Mode, 2> modes = modesOf(body);

  Side sides[2];
  const std::array<std::shared_ptr<Doc>, 2> docs = docsOf(ids);
  for (int i = 0; i < 2; ++i) {
    sides[i].doc = docs[i];
    if (sides[i].doc->kind == Kind::pdf) sides[i].pdf = pdfModelOf(*sides[i].doc);
  }
  for (int i = 0; i < 2; ++i) {
    Side& s = sides[i];
    try {
      if (s.doc->kind == Kind::docx) s.word = docx::buildDocxModel(*s.doc->src, modes[i]);
    } catch (const texts::UserError& e) {
      throw texts::UserError(texts::namingFile(e.what(), s.doc->name));
    }
  }
  const bool quiet = engine::pairQuiet(sides[0].quiet(), sides[1].quiet());
  for (Side& s : sides) {
    try {
      s.tk = sideTokens(s.text(), quiet ? s.quiet() : std::vector<engine::Span>{}, s.unreadable());
    } catch (const texts::UserError& e) {
      throw texts::UserError(texts::namingFile(e.what(), s.doc->name));
    } catch (const texts::Error& e) {
      throw texts::UserError(texts::cannotRead(s.doc->name, e.what()));
    }
  }
  engine::Result res = engine::compare(sides[0].tk, sides[1].tk);
  res.notes.clear();
  // Both kinds of model always carry their list of visual elements.
  pdf::addVisualHunks(sides[0].vis(), sides[1].vis(), res);

  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  w.Key("result");
  engine::writeResultJson(w, res);
  w.Key("sides");
  w.StartArray();
  for (const Side& s : sides) {
    w.StartObject();
    w.Key("model");
    if (s.word)
      docx::writeModelJson(w, *s.word);
    else
      w.Null();  // the page keeps the PDF model it was sent
    w.Key("tk");
    engine::writeTkJson(w, s.tk);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return jsonAnswer(200, buf);
}

// ------------------------------------------------------------- the export

Response Router::Impl::exportDocx(const Request& req) {
  const rapidjson::Document body = parseBody(req.body);
  const std::string ids[2] = {stringField(body, "a"), stringField(body, "b")};
  const std::array<docx::Mode, 2> modes = modesOf(body);
  std::optional<std::vector<engine::Hunk>> hunks;
  if (const rapidjson::Value* h = field(body, "hunks")) hunks = hunksOf(*h);

  const std::array<std::shared_ptr<Doc>, 2> docs = docsOf(ids);
  std::shared_ptr<const pdf::Model> models[2];
  exporter::ExportSide sides[2];
  for (int i = 0; i < 2; ++i) {
    exporter::ExportSide& e = sides[i];
    if (docs[i]->kind == Kind::docx) {
      e.src = docs[i]->src.get();
      e.mode = modes[i];
    } else {
      models[i] = pdfModelOf(*docs[i]);
      e.pdf = models[i].get();
    }
  }
  Response r;
  try {
    r.body = exporter::exportTrackedDocx(sides[0], sides[1], hunks ? &*hunks : nullptr);
  } catch (const texts::Error& e) {
    // As the command line says it: what failed, and the cause.
    throw texts::UserError(texts::tx("The Word file couldn’t be prepared.") + "\n(" + e.what() + ")");
  }
  r.contentType = exporter::DOCX_MIME;
  return r;
}

Response Router::Impl::release(std::string_view id) {
  if (!store.remove(std::string(id))) throw unknownDocs({cleanUtf8(id)});
  Response r;
  r.status = 204;
  r.contentType = "text/plain";
  return r;
}

// ------------------------------------------------------------- launch files

// Why a launch file can't be read, in the words the command line uses.
std::string unreadable(const std::string& path, int e) {
  const texts::Vars name{{"name", path}};
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return texts::tx("Can’t read “{name}”: there is no such file.", name);
    case EACCES:
    case EPERM:
      return texts::tx("Can’t read “{name}”: you don’t have permission to open it.", name);
    case EISDIR:
      return texts::tx("Can’t read “{name}”: it is a folder, not a file.", name);
    default:
      return texts::tx("Can’t read “{name}”: it is not an ordinary file.", name);
  }
}

// Only the paths named at start are ever looked at. A path that is gone, can't
// be opened or is not a regular file is kept with the reason, so the page can
// say it on the start screen; the files served are the readable ones.
std::vector<LaunchFile> Router::Impl::launchFiles() {
  std::vector<LaunchFile> files;
  int slot = 0;
  for (const std::string& p : launch) {
    LaunchFile f;
    f.path = p;
    f.slot = slot++;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      f.error = unreadable(p, errno);
    } else if (S_ISDIR(st.st_mode)) {
      f.error = unreadable(p, EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      f.error = unreadable(p, EINVAL);
    } else if (::access(p.c_str(), R_OK) != 0) {
      f.error = unreadable(p, errno);
    }
    if (!f.error.empty()) {
      files.push_back(std::move(f));
      continue;
    }
    f.name = cleanUtf8(baseName(p));
    f.type = launchType(p);
    f.mtime = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec / 1000000);
    f.size = static_cast<std::uint64_t>(st.st_size);
    files.push_back(std::move(f));
  }
  return files;
}

Response Router::Impl::launchList() {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  const std::vector<LaunchFile> all = launchFiles();
  w.Key("files");
  w.StartArray();
  for (const LaunchFile& f : all) {
    if (!f.error.empty()) continue;
    w.StartObject();
    w.Key("slot");
    w.Int(f.slot);
    w.Key("name");
    w.String(f.name.c_str(), static_cast<rapidjson::SizeType>(f.name.size()));
    w.Key("type");
    w.String(f.type.c_str(), static_cast<rapidjson::SizeType>(f.type.size()));
    w.Key("mtime");
    writeDate(w, f.mtime);
    w.Key("size");
    w.Uint64(f.size);
    w.EndObject();
  }
  w.EndArray();
  // The ones that can't be read, with the message the start screen shows.
  w.Key("errors");
  w.StartArray();
  for (const LaunchFile& f : all) {
    if (f.error.empty()) continue;
    w.StartObject();
    w.Key("slot");
    w.Int(f.slot);
    w.Key("message");
    w.String(f.error.c_str(), static_cast<rapidjson::SizeType>(f.error.size()));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return jsonAnswer(200, buf);
}

Response Router::Impl::launchFile(std::string_view index) {
  std::size_t i = 0;
  if (index.empty() || index.size() > 4) throw HttpError(404, "no launch file " + cleanUtf8(index));
  for (char c : index) {
    if (c < '0' || c > '9') throw HttpError(404, "no launch file " + cleanUtf8(index));
    i = i * 10 + static_cast<std::size_t>(c - '0');
  }
  std::vector<LaunchFile> files = launchFiles();
  files.erase(std::remove_if(files.begin(), files.end(), [](const LaunchFile& f) { return !f.error.empty(); }),
              files.end());
  if (i >= files.size()) throw HttpError(404, "no launch file " + std::to_string(i));
  const LaunchFile& f = files[i];
  if (f.size > MAX_BODY_BYTES)
    throw HttpError(413, f.name + " is over the limit of " + std::to_string(MAX_BODY_BYTES) + " bytes");
  std::ifstream in(f.path, std::ios::binary);
  Response r;
  r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw texts::Error("cannot read " + f.path);
  if (r.body.size() > MAX_BODY_BYTES)
    throw HttpError(413, f.name + " is over the limit of " + std::to_string(MAX_BODY_BYTES) + " bytes");
  r.contentType = f.type.empty() ? "application/octet-stream" : f.type;
  return r;
}

}  // namespace api
