// Freed memory that malloc would keep goes back to the system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "api/api.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZER_HEAP = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZER_HEAP = true;
#else
constexpr bool SANITIZER_HEAP = false;
#endif
#else
constexpr bool SANITIZER_HEAP = false;
#endif

std::size_t residentBytes() {
  std::size_t pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu %zu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(Heap, FreedMemoryIsHandedBack) {
  if (SANITIZER_HEAP) GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
  // Blocks of 64 KiB (below the size malloc maps on its own) with a small one
  // kept after each: what the big ones free lies between blocks still in use,
  // where malloc never gives memory back by itself.
  constexpr std::size_t BLOCK = 64 << 10, COUNT = 1024;  // 64 MiB
  std::vector<char*> big, kept;
  big.reserve(COUNT);
  kept.reserve(COUNT);
  for (std::size_t i = 0; i < COUNT; ++i) {
    big.push_back(new char[BLOCK]);
    std::memset(big.back(), 1, BLOCK);
    kept.push_back(new char[32]);
  }
  const std::size_t full = residentBytes();
  for (char* b : big) delete[] b;
  const std::size_t freed = residentBytes();
  api::releaseFreedMemory();
  const std::size_t trimmed = residentBytes();
  for (char* k : kept) delete[] k;
  EXPECT_GT(freed, full - BLOCK * COUNT / 2) << "malloc gave the memory back by itself";
  EXPECT_LT(trimmed, freed - BLOCK * COUNT / 2);
}

}  // namespace
