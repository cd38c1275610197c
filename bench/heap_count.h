// Counts the heap a benchmark holds: every operator new and pugixml's allocator, the
// bytes held now and the most held at once since the last `resetPeak`. The replacement
// operators are defined here, so this header is included by one source of an executable.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <pugixml.hpp>

namespace heap {

inline std::atomic<std::int64_t> heapNow{0}, heapPeak{0};

inline void* counted(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
  if (!p) return nullptr;
  *p = n;
  std::int64_t now = heapNow.fetch_add(std::int64_t(n)) + std::int64_t(n);
  std::int64_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return reinterpret_cast<char*>(p) + 16;
}

// Kept out of line: inlined into operator delete, the offset before the block looks like
// an access out of bounds to the compiler's warnings.
[[gnu::noinline]] inline void uncounted(void* q) {
  if (!q) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - 16);
  heapNow.fetch_sub(std::int64_t(*p));
  std::free(p);
}

inline void resetPeak() { heapPeak.store(heapNow.load()); }

// pugixml allocates through its own hooks, not operator new.
inline const bool pugiCounted = [] {
  pugi::set_memory_management_functions(counted, uncounted);
  return true;
}();

}  // namespace heap

void* operator new(std::size_t n) {
  if (void* p = heap::counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = heap::counted(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { heap::uncounted(p); }
void operator delete[](void* p) noexcept { heap::uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { heap::uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::uncounted(p); }
