/*
 * Checks recognition requests, passes their pictures to one shared worker pool and writes the page
 * text it gets back as JSON. Bad input leaves as a thrown HttpError. A reading and its
 * cancellation meet in a flag kept per job: cancel() sets it, page() tests it before queueing and
 * hands it to the pool for the time of the reading. The mutex guards the pool pointer and the job
 * tables, and is not held while a page is read.
 */
#include "api/ocr_routes.h"

#include <cmath>
#include <string>

#include "api/json_io.h"
#include "texts/texts.h"

namespace api {

namespace {

bool goodJob(std::string_view job) {
  if (job.empty() || job.size() > MAX_OCR_JOB_CHARS) return false;
  for (char c : job)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

const std::string& query(const Request& req, const char* name) {
  // The reference returned points into the request, so it lasts only as long as req does.
  auto it = req.query.find(name);
  if (it == req.query.end()) throw badRequest(std::string("the query lacks ") + name);
  return it->second;
}

// std::stod stops at the first character it cannot use, so the count of characters used must equal
// the length: "5px" uses 1 of 3 and is refused. It also accepts "inf" and "nan", which isfinite()
// turns away.
double number(const Request& req, const char* name) {
  const std::string& s = query(req, name);
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(s, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != s.size() || !std::isfinite(v)) throw badRequest(std::string(name) + " must be a number");
  return v;
}

int pixels(const Request& req, const char* name) {
  const double v = number(req, name);
  // The range is checked first, so the cast below cannot overflow; 2.5 fails because its floor is
  // 2.
  if (v < 1 || v > ocr::MAX_PICTURE_SIDE || v != std::floor(v))
    throw badRequest(std::string(name) + " must be a whole number of pixels from 1 to " +
                     std::to_string(ocr::MAX_PICTURE_SIDE));
  return static_cast<int>(v);
}

double units(const Request& req, const char* name) {
  const double v = number(req, name);
  if (!(v > 0) || v > MAX_OCR_PAGE_UNITS)
    throw badRequest(std::string(name) + " must be a page size above 0 and at most 14400 units");
  return v;
}

}  // namespace

OcrRoutes::~OcrRoutes() = default;

// The first caller makes the pool, under the lock so that two requests at once cannot make two.
// The reference stays good after unlocking because the pool is not replaced while this object
// lives.
ocr::Pool& OcrRoutes::pool() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!pool_) pool_ = std::make_unique<ocr::Pool>();
  return *pool_;
}

// Returns the job's flag, adding an unset one for a new id. jobs_ and order_ hold the same ids;
// order_ keeps the order of arrival, and a later lookup does not move an id back. With 64 ids
// stored, the 65th pushes out the first.
std::shared_ptr<std::atomic<bool>> OcrRoutes::flagOf(std::string_view job) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string id(job);
  auto it = jobs_.find(id);
  if (it != jobs_.end()) return it->second;
  if (order_.size() >= MAX_OCR_JOBS) {
    // The map entry goes first, while front() still names the id to erase.
    jobs_.erase(order_.front());
    order_.pop_front();
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  jobs_.emplace(id, flag);
  order_.push_back(id);
  return flag;
}

Response OcrRoutes::info() {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  w.Key("available");
  w.Bool(ocr::builtWithEngine());
  w.Key("workers");
  // A build without the engine reports 0 workers and makes no pool.
  w.Uint(ocr::builtWithEngine() ? pool().workers() : 0);
  w.Key("pageSeconds");
  const double s = ocr::builtWithEngine() ? pool().secondsPerPage() : 0;
  if (s > 0)
    w.Double(s);
  else
    w.Null();
  w.EndObject();
  return jsonAnswer(200, buf);
}

Response OcrRoutes::page(std::string_view job, const Request& req) {
  if (!goodJob(job)) throw HttpError(404, "a recognition job is named by 1 to 64 letters, digits, - or _");
  const int w = pixels(req, "w"), h = pixels(req, "h");
  const double pw = units(req, "pw"), ph = units(req, "ph");
  const std::optional<ocr::Lang> lang = ocr::langOf(query(req, "lang"));
  if (!lang) throw badRequest("lang must be ita, eng or ita+eng");
  // Widened before multiplying, so the product is not computed in int. This comes before the body
  // check: 12000 × 12000 is answered 413 whatever the body holds.
  if (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) > ocr::MAX_PICTURE_PIXELS)
    throw HttpError(413, "a picture of " + std::to_string(w) + " × " + std::to_string(h) +
                             " pixels is over the limit of " + std::to_string(ocr::MAX_PICTURE_PIXELS));
  if (req.body.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    throw badRequest("the body must hold w × h gray bytes, one a pixel");

  // The shared pointer must stay in scope until read() returns: read() gets only the raw pointer,
  // and another request may drop this job from the table meanwhile.
  const std::shared_ptr<std::atomic<bool>> flag = flagOf(job);
  if (flag->load()) throw HttpError(409, "recognition job " + std::string(job) + " was cancelled");
  ocr::Pool& p = pool();
  // With 4 workers, for example, a page that finds 8 waiting is turned away.
  if (p.waiting() >= MAX_OCR_WAITING_PER_WORKER * p.workers())
    throw HttpError(503, "too many pages are waiting for recognition");
  ocr::Reading r;
  try {
    r = p.read(ocr::Picture{w, h, req.body}, *lang, flag.get());
  } catch (const ocr::Cancelled&) {
    throw HttpError(409, "recognition job " + std::string(job) + " was cancelled");
  }
  const ocr::PageText text = ocr::pageText(r, w, h, pw, ph);
  rapidjson::StringBuffer buf;
  JsonWriter jw(buf);
  ocr::writePageTextJson(jw, text);
  return jsonAnswer(200, buf);
}

Response OcrRoutes::cancel(std::string_view job) {
  if (!goodJob(job)) throw HttpError(404, "a recognition job is named by 1 to 64 letters, digits, - or _");
  // An unknown job gets a flag too, so a cancellation that overtakes the job's first page still
  // refuses that page. Cancelling twice changes nothing.
  flagOf(job)->store(true);
  Response r;
  r.status = 204;
  r.contentType = "text/plain";
  return r;
}

}  // namespace api
