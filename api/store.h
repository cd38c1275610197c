// The document store behind the router (internal to api/).
//
// A document is shared between the store and the requests working on it: the
// store hands out shared pointers, so releasing a document (DELETE, or the cap)
// never pulls it from under a request that is still reading it. What a
// document holds is fixed when it is stored, except its PDF model, which the
// page supplies later and may replace; that one slot has its own lock.
//
// The store counts each document's weight: its file's bytes, plus for Word
// what its parsed package holds (texts, trees, relationships, styles), plus
// for PDF the size of the extraction record its model came from. That is what
// it holds in memory, within a small factor, so the byte cap bounds memory,
// not only file sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pdf/signatures.h"

namespace docx {
struct Src;
}
namespace pdf {
struct Model;
}

namespace api {

enum class Kind { docx, pdf };

struct Doc {
  std::string id;
  std::string name;  // the file's name as the page gave it (UTF-8)
  std::string type;  // MIME type as the page gave it, possibly empty
  double mtime = 0;  // file's last-modified time, ms since 1970 (0: unknown)
  Kind kind = Kind::docx;
  // The file's bytes. Never moved once stored: the package may keep views
  // into them.
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<const docx::Src> src;  // Word only
  std::vector<pdf::Sig> sigs;            // PDF only

  // The PDF model, once the page sent the extraction record (Store::setPdfModel).
  std::shared_ptr<const pdf::Model> pdfModel() const;

 private:
  friend class Store;
  mutable std::mutex modelMu_;
  std::shared_ptr<const pdf::Model> pdfModel_;
  std::size_t weight_ = 0, modelWeight_ = 0;  // guarded by the store's lock
};

// Documents by id, least recently used first. Thread-safe.
class Store {
 public:
  Store(std::size_t maxDocs, std::size_t maxBytes) : maxDocs_(maxDocs), maxBytes_(maxBytes) {}

  // Gives `d` a fresh id ("d1", "d2", ...), stores it with `weight` as the
  // most recently used, and releases the least recently used documents while
  // the store holds more than maxDocs documents or maxBytes of weight (never
  // `d` itself). Returns the id.
  std::string add(std::shared_ptr<Doc> d, std::size_t weight);

  // Sets (or replaces) the PDF model of `d`, which adds `weight`, and
  // releases the least recently used others as add does. A document released
  // meanwhile still gets the model (for the requests holding it).
  void setPdfModel(const std::shared_ptr<Doc>& d, std::shared_ptr<const pdf::Model> m, std::size_t weight);

  // The document with `id`, marked as the most recently used; null when there
  // is none.
  std::shared_ptr<Doc> get(const std::string& id);

  // Releases `id`; false when there is none.
  bool remove(const std::string& id);

  std::size_t size() const;

 private:
  using Lru = std::list<std::shared_ptr<Doc>>;  // front: least recently used
  void evictLocked(const Doc* keep);

  const std::size_t maxDocs_, maxBytes_;
  mutable std::mutex mu_;
  Lru lru_;
  std::map<std::string, Lru::iterator> byId_;
  std::size_t bytes_ = 0;
  std::uint64_t nextId_ = 1;
};

}  // namespace api
