// The store's caps with small limits: by count, by weight, with PDF models
// added later, and documents that outlive their release.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/store.h"
#include "pdf/pdf.h"

namespace {

std::shared_ptr<api::Doc> doc() { return std::make_shared<api::Doc>(); }

TEST(Store, CountCapReleasesTheLeastRecentlyUsed) {
  api::Store s(3, 1000);
  const std::string a = s.add(doc(), 1), b = s.add(doc(), 1), c = s.add(doc(), 1);
  EXPECT_EQ(a, "d1");
  EXPECT_EQ(c, "d3");
  ASSERT_TRUE(s.get(a));  // now b is the oldest
  const std::string d = s.add(doc(), 1);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_FALSE(s.get(b));
  EXPECT_TRUE(s.get(a) && s.get(c) && s.get(d));
}

TEST(Store, WeightCapKeepsTheNewestWhateverItWeighs) {
  api::Store s(10, 100);
  const std::string a = s.add(doc(), 40), b = s.add(doc(), 40);
  const std::string c = s.add(doc(), 30);  // 110 > 100: a goes
  EXPECT_FALSE(s.get(a));
  EXPECT_TRUE(s.get(b));
  const std::string huge = s.add(doc(), 500);  // everything else goes, it stays
  EXPECT_EQ(s.size(), 1u);
  EXPECT_TRUE(s.get(huge));
  EXPECT_FALSE(s.get(c));
}

TEST(Store, PdfModelsAddTheirWeight) {
  api::Store s(10, 100);
  auto p = doc();
  const std::string other = s.add(doc(), 30);
  s.add(p, 30);
  s.setPdfModel(p, std::make_shared<const pdf::Model>(), 30);  // 90: fine
  EXPECT_TRUE(s.get(other));
  EXPECT_TRUE(p->pdfModel());
  s.setPdfModel(p, std::make_shared<const pdf::Model>(), 50);  // replaces 30 by 50: 110, `other` goes
  EXPECT_FALSE(s.get(other));
  EXPECT_EQ(s.size(), 1u);
  // Room again after a release: 80 + 20 fits.
  s.add(doc(), 20);
  EXPECT_EQ(s.size(), 2u);
}

TEST(Store, ReleasedDocumentsLiveOnWhileHeld) {
  api::Store s(10, 100);
  auto p = doc();
  p->name = "kept.pdf";
  const std::string id = s.add(p, 10);
  std::shared_ptr<api::Doc> held = s.get(id);
  EXPECT_TRUE(s.remove(id));
  EXPECT_FALSE(s.remove(id));
  EXPECT_EQ(held->name, "kept.pdf");
  s.setPdfModel(held, std::make_shared<const pdf::Model>(), 99);  // no longer stored: counts for nothing
  EXPECT_TRUE(held->pdfModel());
  EXPECT_EQ(s.size(), 0u);
  s.add(doc(), 95);
  s.add(doc(), 5);
  EXPECT_EQ(s.size(), 2u);
}

}  // namespace
