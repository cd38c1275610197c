// The document store: a map from id to document plus a recency list, both
// under one lock that is held only for these few pointer operations.
//
// Invariants: every document in `lru_` has exactly one entry in `byId_`;
// `bytes_` is the sum of the stored documents' weights (weight_ +
// modelWeight_).
#include "api/store.h"

#include <utility>

namespace api {

namespace {}  // namespace

std::shared_ptr<const pdf::Model> Doc::pdfModel() const {
  std::lock_guard<std::mutex> lock(modelMu_);
  return pdfModel_;
}

std::string Store::add(std::shared_ptr<Doc> d, std::size_t weight) {
  std::lock_guard<std::mutex> lock(mu_);
  d->id = "d" + std::to_string(nextId_++);
  d->weight_ = weight;
  bytes_ += weight;
  lru_.push_back(d);
  byId_[d->id] = std::prev(lru_.end());
  evictLocked(d.get());
  return d->id;
}

void Store::evictLocked(const Doc* keep) {
  auto it = lru_.begin();
  while ((lru_.size() > maxDocs_ || bytes_ > maxBytes_) && it != lru_.end()) {
    if (it->get() == keep) {
      ++it;
      continue;
    }
    bytes_ -= (*it)->weight_ + (*it)->modelWeight_;
    byId_.erase((*it)->id);
    it = lru_.erase(it);
  }
}

void Store::setPdfModel(const std::shared_ptr<Doc>& d, std::shared_ptr<const pdf::Model> m, std::size_t weight) {
  std::lock_guard<std::mutex> lock(mu_);
  {
    std::lock_guard<std::mutex> modelLock(d->modelMu_);
    d->pdfModel_ = std::move(m);
  }
  auto it = byId_.find(d->id);
  if (it == byId_.end() || *it->second != d) return;
  bytes_ = bytes_ - d->modelWeight_ + weight;
  d->modelWeight_ = weight;
  evictLocked(d.get());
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
  bytes_ -= (*it->second)->weight_ + (*it->second)->modelWeight_;
  lru_.erase(it->second);
  byId_.erase(it);
  return true;
}

std::size_t Store::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lru_.size();
}

}  // namespace api
