/*
 * Checks that each outcome lands in its own ErrorBreakdown counter and that the words in
 * kOutcomeTable are unique. The first test walks pairs of an outcome and a member pointer. For
 * each pair it bumps the counter that CountOf returns, then reads it back through the member
 * pointer, Total, Count and Any. The second test feeds each row's result word, text and breakdown
 * key into sets, so a repeated word fails its insert.
 */
#include "model/outcome.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

using model::ErrorBreakdown;
using model::Outcome;

// Sums all five counters. A total of 3 after adding 3 to one counter shows that no other counter
// moved.
std::int64_t Total(const ErrorBreakdown& eb) {
  return eb.HTTP4xxErrors + eb.HTTP5xxErrors + eb.TimeoutErrors + eb.ParseErrors + eb.ShortReads;
}

// Each failure class keeps a count of its own: two rows sharing a field would count one
// class as another in every report.
TEST(Outcome, BreakdownIsIndexedByClass) {
  const struct {
    Outcome outcome;
    std::int64_t ErrorBreakdown::*field;  // null: not broken down
  } cases[] = {
      {Outcome::kNone, nullptr},
      {Outcome::kHTTP4xx, &ErrorBreakdown::HTTP4xxErrors},
      {Outcome::kHTTP5xx, &ErrorBreakdown::HTTP5xxErrors},
      {Outcome::kTimeout, &ErrorBreakdown::TimeoutErrors},
      {Outcome::kShortRead, &ErrorBreakdown::ShortReads},
      {Outcome::kParse, &ErrorBreakdown::ParseErrors},
      {Outcome::kOther, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(model::ResultText(c.outcome)));
    ErrorBreakdown eb;
    EXPECT_FALSE(eb.Any());
    // For kNone and kOther the test expects a null pointer and a Count of 0. For each other
    // outcome it expects a pointer into eb itself.
    std::int64_t* n = eb.CountOf(c.outcome);
    if (c.field == nullptr) {
      EXPECT_EQ(n, nullptr);
      EXPECT_EQ(eb.Count(c.outcome), 0);
      continue;
    }
    ASSERT_NE(n, nullptr);
    *n += 3;
    // Reading through the member pointer shows that CountOf pointed at the named field and not at
    // a neighbour.
    EXPECT_EQ(eb.*c.field, 3);
    EXPECT_EQ(Total(eb), 3);
    EXPECT_EQ(eb.Count(c.outcome), 3);
    EXPECT_TRUE(eb.Any());
  }
}

// The words are what JSON documents, dashboards and scrapes already carry.
TEST(Outcome, WordsAreDistinct) {
  std::set<std::string> texts, results, keys;
  for (const auto& o : model::kOutcomeTable) {
    SCOPED_TRACE(std::string(o.result));
    // Result words must be unique over every row, kNone included. Only kNone's text is kept out of
    // the texts set, and it must be empty.
    EXPECT_TRUE(results.insert(std::string(o.result)).second);
    if (o.outcome == Outcome::kNone) {
      EXPECT_EQ(o.text, "");
      continue;
    }
    EXPECT_TRUE(texts.insert(std::string(o.text)).second);
    // Only rows that carry a count need a breakdown key and both labels.
    if (o.count != nullptr) {
      EXPECT_TRUE(keys.insert(std::string(o.breakdownKey)).second);
      EXPECT_FALSE(o.reportLabel.empty());
      EXPECT_FALSE(o.dashboardLabel.empty());
    }
  }
  EXPECT_EQ(model::ResultText(Outcome::kNone), "ok");
  EXPECT_EQ(model::FailureText(Outcome::kShortRead), "short_read");
  // Five keys, matching the five outcomes with a field in the first test.
  EXPECT_EQ(keys.size(), 5u);
}

}  // namespace
