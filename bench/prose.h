// Generated prose pairs for the benchmarks: Italian-looking text with a Zipf
// vocabulary, and a new version with realistic edits (sentences replaced,
// inserted and deleted, paragraphs moved, typographic quotes swapped).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Pair {
  std::string a, b;  // UTF-8
};

class Prose {
 public:
  explicit Prose(std::uint32_t seed, int vocab = 20000) : rng_(seed) {
    const char* syl[] = {"ca", "te", "ri", "no", "lu", "sa", "ve", "pro", "con", "tra", "men", "zio",
                         "li", "ga", "to", "re", "ni", "di", "mo", "se",  "pa",  "gio", "ssi", "ta"};
    for (int i = 0; i < vocab; ++i) {
      std::string w;
      int n = 1 + static_cast<int>(rng_() % 4);
      for (int k = 0; k < n; ++k) w += syl[rng_() % (sizeof syl / sizeof *syl)];
      if (rng_() % 9 == 0) w += "à";
      words_.push_back(w);
    }
    // Zipf weights: a few words carry most of the text, as in real prose.
    std::vector<double> wts;
    for (int i = 0; i < vocab; ++i) wts.push_back(1.0 / (i + 1));
    zipf_ = std::discrete_distribution<int>(wts.begin(), wts.end());
  }

  std::string sentence() {
    std::string s;
    int n = 8 + static_cast<int>(rng_() % 18);
    for (int i = 0; i < n; ++i) {
      std::string w = words_[zipf_(rng_)];
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      if (i > 0) s += ' ';
      if (rng_() % 40 == 0) {
        s += "l’" + w;
      } else if (rng_() % 60 == 0) {
        s += "“" + w + "”";
      } else {
        s += w;
      }
      if (i + 1 < n && rng_() % 12 == 0) s += ',';
      if (rng_() % 80 == 0) s += " " + std::to_string(rng_() % 1000);
    }
    return s + ".";
  }

  // Paragraphs of sentences, about `words` words in all.
  std::vector<std::vector<std::string>> document(std::int64_t words) {
    std::vector<std::vector<std::string>> doc;
    std::int64_t count = 0;
    while (count < words) {
      std::vector<std::string> para;
      int n = 3 + static_cast<int>(rng_() % 6);
      for (int i = 0; i < n && count < words; ++i) {
        para.push_back(sentence());
        count += 1 + static_cast<std::int64_t>(std::count(para.back().begin(), para.back().end(), ' '));
      }
      doc.push_back(std::move(para));
    }
    return doc;
  }

  static std::string join(const std::vector<std::vector<std::string>>& doc) {
    std::string out;
    for (const auto& p : doc) {
      for (std::size_t i = 0; i < p.size(); ++i) out += (i ? " " : "") + p[i];
      out += "\n\n";
    }
    return out;
  }

  // About one edit every 40 sentences.
  Pair pair(std::int64_t words) {
    auto doc = document(words);
    auto rev = doc;
    for (auto& para : rev) {
      for (std::size_t i = 0; i < para.size(); ++i) {
        switch (rng_() % 160) {
          case 0:
            para[i] = sentence();
            break;
          case 1:
            para.insert(para.begin() + static_cast<std::ptrdiff_t>(i), sentence());
            ++i;
            break;
          case 2:
            para.erase(para.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
            break;
          case 3: {
            auto& s = para[i];
            for (std::size_t k = s.find("’"); k != std::string::npos; k = s.find("’")) s.replace(k, 3, "'");
            break;
          }
          default:
            break;
        }
      }
    }
    // Move a paragraph for every 200 paragraphs.
    for (std::size_t m = 0; m < rev.size() / 200 + 1 && rev.size() > 2; ++m) {
      std::size_t from = rng_() % rev.size(), to = rng_() % rev.size();
      auto p = rev[from];
      rev.erase(rev.begin() + static_cast<std::ptrdiff_t>(from));
      rev.insert(rev.begin() + static_cast<std::ptrdiff_t>(std::min(to, rev.size())), p);
    }
    return {join(doc), join(rev)};
  }

  // Boilerplate: a handful of clauses repeated with small variations, so very
  // few words are unique and the matcher leans on its table fallback.
  // With `numbered`, each clause opens with its own number, as contract
  // clauses do: the numbers are then the only unique words.
  Pair repetitive(std::int64_t words, bool numbered = false) {
    std::vector<std::string> clauses;
    for (int i = 0; i < 6; ++i) clauses.push_back(sentence());
    std::string a, b;
    std::int64_t count = 0;
    for (int n = 1; count < words; ++n) {
      const std::string& c = clauses[rng_() % clauses.size()];
      const std::string head = numbered ? "Art. " + std::to_string(n) + " " : "";
      a += head + c + "\n";
      int r = static_cast<int>(rng_() % 20);
      if (r == 0)
        b += head + clauses[rng_() % clauses.size()] + "\n";
      else if (r != 1)
        b += head + c + "\n";
      count += 1 + static_cast<std::int64_t>(std::count(c.begin(), c.end(), ' '));
    }
    return {a, b};
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::discrete_distribution<int> zipf_;
};

}  // namespace bench
