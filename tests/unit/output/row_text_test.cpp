#include "output/row_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string textOf(std::size_t n, std::size_t salt) {
  std::string t(n, 'x');
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + (i + salt) % 26);
  return t;
}

// Many texts of every size, block-sized ones among them: each stays whole and
// NUL-terminated while the arena fills blocks and starts new ones around it.
TEST(RowText, KeepsEveryTextWholeAcrossBlocks) {
  const std::vector<std::size_t> sizes = {0, 1, 15, 16, 47, 200, 65535, 65536, 70000, 3};
  std::vector<std::string> texts;
  std::vector<model::RowText> kept;
  for (std::size_t round = 0; round < 40; ++round) {
    for (const std::size_t n : sizes) {
      texts.push_back(textOf(n, round));
      kept.emplace_back(texts.back());
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i].view(), texts[i]) << i;
    EXPECT_EQ(kept[i].c_str()[texts[i].size()], '\0') << i;
  }
}

TEST(RowText, CopiesAndComparisons) {
  const model::RowText a = std::string("http://127.0.0.1:8080/ts/360p/segment_001.ts");
  const model::RowText b = a;
  EXPECT_EQ(b.c_str(), a.c_str());  // a copy shares the text
  EXPECT_EQ(a, "http://127.0.0.1:8080/ts/360p/segment_001.ts");
  EXPECT_FALSE(a == "http://127.0.0.1:8080/ts/360p/segment_001.t");
  const model::RowText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_STREQ(empty.c_str(), "");
}

}  // namespace
