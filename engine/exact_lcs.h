// The exact length of a longest common subsequence of two id sequences, bit-parallel (one
// bit of a row per id of b, 64 cells a machine word): n × m / 64 word steps, seconds where
// a table would need terabytes. A reference for the matcher's tests and benchmarks, not
// used by the matcher itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

inline std::size_t exactLcs(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
  const std::size_t words = (b.size() + 63) / 64;
  std::int32_t maxId = 0;
  for (auto x : a) maxId = std::max(maxId, x);
  for (auto x : b) maxId = std::max(maxId, x);
  std::vector<std::vector<std::uint64_t>> match(static_cast<std::size_t>(maxId) + 1);
  for (std::size_t j = 0; j < b.size(); ++j) {
    auto& m = match[b[j]];
    if (m.empty()) m.assign(words, 0);
    m[j / 64] |= 1ull << (j % 64);
  }
  std::vector<std::uint64_t> v(words, ~0ull);
  for (auto x : a) {
    if (match[x].empty()) continue;
    const std::uint64_t* m = match[x].data();
    unsigned carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t u = v[w] & m[w];
      const std::uint64_t sum = v[w] + u + carry;
      carry = sum < v[w] || (carry && sum == v[w]);
      v[w] = sum | (v[w] - u);
    }
  }
  std::size_t zeros = 0;
  for (std::size_t j = 0; j < b.size(); ++j) zeros += !((v[j / 64] >> (j % 64)) & 1);
  return zeros;
}

}  // namespace engine
