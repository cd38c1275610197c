// The recognition workers: a fixed set of threads, each owning one Tesseract
// instance, fed from one queue in arrival order.
//
// Tesseract's instances are not shareable between threads, and each one costs
// tens of megabytes with its language data: a worker makes its instance when
// it first has a page and drops it after IDLE_RELEASE without work. Tesseract
// runs some of its networks with OpenMP teams of its own; with a page on every
// core those teams only compete for the same cores (eight pages at once took
// twenty times as long as one), so the process's OpenMP regions are made to
// run on their calling thread alone.
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#ifdef BIVERA_OCR_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "ocr/ocr.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace ocr {

namespace {

// A worker without a page for this long releases its engine.
constexpr auto IDLE_RELEASE = std::chrono::seconds(60);
// A page the engine has not finished in this long is given up (a crafted
// picture of noise must not hold a worker for minutes); a real page takes a
// few seconds.
constexpr int PAGE_DEADLINE_MS = 120'000;
// The pixels of an A4 page at 300 dpi, the unit of secondsPerPage.
constexpr double A4_PIXELS = 2480.0 * 3508.0;
// secondsPerPage follows the latest pages: each new one weighs this much.
constexpr double SPEED_WEIGHT = 0.3;

const char* langCode(Lang l) {
  switch (l) {
    case Lang::ita:
      return "ita";
    case Lang::eng:
      return "eng";
    case Lang::itaEng:
      break;
  }
  return "ita+eng";
}

std::u16string utf16(const char* s) {
  if (!s) return {};
  std::u16string r = texts::fromUtf8(s);
  delete[] s;
  return r;
}

bool cancelled(void* flag, int /*words*/) {
  return flag && static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}

// One engine, kept by one worker thread.
class Engine {
 public:
  // Made for `lang`; a worker asked for another language makes a new one.
  explicit Engine(Lang lang) : lang_(lang) {
    if (api_.Init(nullptr, langCode(lang), tesseract::OEM_LSTM_ONLY) != 0)
      throw texts::UserError(
          texts::tx("Text recognition needs Tesseract’s Italian and English data, which this computer lacks."));
    // Nothing of the engine's own chatter belongs on the console of the application.
    api_.SetVariable("debug_file", "/dev/null");
  }
  ~Engine() { api_.End(); }
  Lang lang() const { return lang_; }

  Reading read(const Picture& pic, const std::atomic<bool>* cancel) {
    api_.SetPageSegMode(tesseract::PSM_AUTO);
    api_.SetImage(reinterpret_cast<const unsigned char*>(pic.gray.data()), pic.w, pic.h, 1, pic.w);
    // The page draws at 300 dpi; telling the engine spares its guess.
    api_.SetSourceResolution(300);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelled;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
    monitor.set_deadline_msecs(PAGE_DEADLINE_MS);
    const int rc = api_.Recognize(&monitor);
    if (cancel && cancel->load()) {
      api_.Clear();
      throw Cancelled();
    }
    if (rc != 0) {
      api_.Clear();
      throw texts::Error("the text recognition engine failed on the page");
    }
    Reading r = collect();
    api_.Clear();
    return r;
  }

 private:
  // Walks the result glyph by glyph; a glyph that begins a line or a word
  // opens it.
  Reading collect() {
    Reading r;
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    if (!it) return r;
    using tesseract::RIL_SYMBOL;
    using tesseract::RIL_TEXTLINE;
    using tesseract::RIL_WORD;
    it->Begin();
    do {
      if (it->Empty(RIL_SYMBOL)) continue;
      if (it->IsAtBeginningOf(RIL_TEXTLINE) || r.lines.empty()) {
        Line line;
        it->BoundingBox(RIL_TEXTLINE, &line.x0, &line.y0, &line.x1, &line.y1);
        int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        if (it->Baseline(RIL_TEXTLINE, &bx0, &by0, &bx1, &by1)) {
          const double mid = (line.x0 + line.x1) / 2.0;
          line.base = bx1 == bx0 ? by0 : by0 + (by1 - by0) * (mid - bx0) / static_cast<double>(bx1 - bx0);
        }
        r.lines.push_back(std::move(line));
      }
      Line& line = r.lines.back();
      if (it->IsAtBeginningOf(RIL_WORD) || line.words.empty()) {
        Word w;
        it->BoundingBox(RIL_WORD, &w.x0, &w.y0, &w.x1, &w.y1);
        w.conf = it->Confidence(RIL_WORD);
        line.words.push_back(std::move(w));
      }
      Glyph g;
      int y0 = 0, y1 = 0;
      it->BoundingBox(RIL_SYMBOL, &g.x0, &y0, &g.x1, &y1);
      g.text = utf16(it->GetUTF8Text(RIL_SYMBOL));
      line.words.back().glyphs.push_back(std::move(g));
    } while (it->Next(RIL_SYMBOL));
    return r;
  }

  tesseract::TessBaseAPI api_;
  Lang lang_;
};

}  // namespace

bool builtWithEngine() { return true; }

unsigned defaultWorkers() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, MAX_WORKERS);
}

struct Pool::Impl {
  struct Task {
    const Picture* pic;
    Lang lang;
    const std::atomic<bool>* cancel;
    std::promise<Reading> done;
  };

  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<Task*> queue;
  bool stopping = false;
  double speed = 0;  // seconds per A4 page
  std::vector<std::thread> threads;

  void work() {
#ifdef BIVERA_OCR_OPENMP
    // No OpenMP region started from this thread may start a team (see the top
    // of the file); the limit is the thread's own.
    omp_set_max_active_levels(0);
#endif
    std::unique_ptr<Engine> engine;
    for (;;) {
      Task* t = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu);
        if (!cv.wait_for(lock, IDLE_RELEASE, [this] { return stopping || !queue.empty(); })) {
          lock.unlock();
          engine.reset();
          continue;
        }
        if (stopping) break;
        t = queue.front();
        queue.pop_front();
      }
      try {
        if (t->cancel && t->cancel->load()) throw Cancelled();
        if (!engine || engine->lang() != t->lang) {
          engine.reset();
          engine = std::make_unique<Engine>(t->lang);
        }
        const auto t0 = std::chrono::steady_clock::now();
        Reading r = engine->read(*t->pic, t->cancel);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        note(s * A4_PIXELS / (static_cast<double>(t->pic->w) * t->pic->h));
        t->done.set_value(std::move(r));
      } catch (...) {
        t->done.set_exception(std::current_exception());
      }
    }
  }

  void note(double seconds) {
    std::lock_guard<std::mutex> lock(mu);
    speed = speed == 0 ? seconds : speed + SPEED_WEIGHT * (seconds - speed);
  }
};

Pool::Pool(unsigned workers) : impl_(std::make_unique<Impl>()) {
  workers = std::clamp(workers, 1u, MAX_WORKERS);
  for (unsigned i = 0; i < workers; ++i) impl_->threads.emplace_back([this] { impl_->work(); });
}

Pool::~Pool() {
  std::deque<Impl::Task*> left;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
    left.swap(impl_->queue);
  }
  impl_->cv.notify_all();
  for (Impl::Task* t : left) t->done.set_exception(std::make_exception_ptr(Cancelled()));
  for (std::thread& t : impl_->threads) t.join();
}

Reading Pool::read(const Picture& pic, Lang lang, const std::atomic<bool>* cancel) {
  if (pic.w <= 0 || pic.h <= 0 || pic.w > MAX_PICTURE_SIDE || pic.h > MAX_PICTURE_SIDE ||
      static_cast<std::size_t>(pic.w) * static_cast<std::size_t>(pic.h) > MAX_PICTURE_PIXELS ||
      pic.gray.size() != static_cast<std::size_t>(pic.w) * static_cast<std::size_t>(pic.h))
    throw texts::Error("a picture for recognition must be w × h gray bytes within the limits");
  Impl::Task t{&pic, lang, cancel, {}};
  std::future<Reading> f = t.done.get_future();
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->stopping) throw Cancelled();
    impl_->queue.push_back(&t);
  }
  impl_->cv.notify_one();
  return f.get();
}

unsigned Pool::workers() const { return static_cast<unsigned>(impl_->threads.size()); }

std::size_t Pool::waiting() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->queue.size();
}

double Pool::secondsPerPage() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->speed;
}

}  // namespace ocr
