// The router's text recognition: the endpoints under api/ocr, their workers
// and the readings that may be cancelled.
//
//   GET    api/ocr                    {available, workers, pageSeconds}
//   POST   api/ocr/{job}/page?w=&h=&pw=&ph=&lang=
//                                     one page, w × h gray bytes, of a
//                                     page pw × ph units; the page's runs
//   DELETE api/ocr/{job}              cancels the job: its pages being read
//                                     stop, and pages that arrive later are
//                                     refused (409)
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "api/api.h"
#include "ocr/ocr.h"

namespace api {

// A job id the page makes up for one document's reading.
inline constexpr std::size_t MAX_OCR_JOB_CHARS = 64;
// Jobs remembered (cancelled or reading); the oldest is forgotten first. The
// page runs one job a document and at most two documents at once.
inline constexpr std::size_t MAX_OCR_JOBS = 64;
// Pages that may wait for a worker, per worker: the page sends a few more
// pages than there are workers so that none waits; more than this is a
// caller flooding the queue with pictures to hold, and is answered 503.
inline constexpr std::size_t MAX_OCR_WAITING_PER_WORKER = 2;
// A page larger than this many units on a side is no page (PDF's own limit is
// 14,400).
inline constexpr double MAX_OCR_PAGE_UNITS = 14400;

// Thread-safe: every method may be called from any number of threads. The
// workers start with the first page.
class OcrRoutes {
 public:
  OcrRoutes() = default;
  ~OcrRoutes();

  Response info();
  Response page(std::string_view job, const Request& req);
  Response cancel(std::string_view job);

 private:
  ocr::Pool& pool();
  std::shared_ptr<std::atomic<bool>> flagOf(std::string_view job);

  std::mutex mu_;
  std::unique_ptr<ocr::Pool> pool_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> jobs_;
  std::deque<std::string> order_;  // job ids, oldest first
};

}  // namespace api
