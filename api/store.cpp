// The document store: a map from id to document plus a recency list, both
// under one lock that is held only for these few pointer operations.
//
// Invariants: every document in `lru_` has exactly one entry in `byId_`;
// `bytes_` is the sum of the stored documents' byte counts.
#include "api/store.h"

#include <utility>

namespace api {

namespace {

std::size_t sizeOf(const Doc& d) { return d.bytes ? d.bytes->size() : 0; }

}  // namespace

std::shared_ptr<const pdf::Model> Doc::pdfModel() const {
  std::lock_guard<std::mutex> lock(modelMu_);
  return pdfModel_;
}

void Doc::setPdfModel(std::shared_ptr<const pdf::Model> m) {
  std::lock_guard<std::mutex> lock(modelMu_);
  pdfModel_ = std::move(m);
}

std::string Store::add(std::shared_ptr<Doc> d) {
  std::lock_guard<std::mutex> lock(mu_);
  d->id = "d" + std::to_string(nextId_++);
  bytes_ += sizeOf(*d);
  lru_.push_back(d);
  byId_[d->id] = std::prev(lru_.end());
  evictLocked(d.get());
  return d->id;
}

void Store::evictLocked(const Doc* keep) {
  while ((lru_.size() > maxDocs_ || bytes_ > maxBytes_) && lru_.front().get() != keep) {
    const std::shared_ptr<Doc>& old = lru_.front();
    bytes_ -= sizeOf(*old);
    byId_.erase(old->id);
    lru_.pop_front();
  }
}

std::shared_ptr<Doc> Store::get(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return nullptr;
  lru_.splice(lru_.end(), lru_, it->second);  // iterators stay valid
  return *it->second;
}

bool Store::remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  bytes_ -= sizeOf(**it->second);
  lru_.erase(it->second);
  byId_.erase(it);
  return true;
}

std::size_t Store::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lru_.size();
}

}  // namespace api
