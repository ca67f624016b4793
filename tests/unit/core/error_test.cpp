/*
 * Tests that Error::Wrap joins messages with ": " and keeps the innermost kind, while Message
 * returns only the outermost text.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Error, WrapJoinsMessagesAndKeepsInnermostKind) {
  core::Error root(core::ErrorKind::kTimeout, "operation timed out");
  core::Error mid = core::Error::Wrap("fetch segment", root);
  core::Error top = core::Error::Wrap("analyze", mid);
  EXPECT_EQ(top.what(), "analyze: fetch segment: operation timed out");
  EXPECT_EQ(top.Message(), "analyze");
  EXPECT_EQ(top.Kind(), core::ErrorKind::kTimeout);
  EXPECT_TRUE(top.Is(core::ErrorKind::kTimeout));
  EXPECT_FALSE(top.Is(core::ErrorKind::kHttp));

  core::Error plain("no kind");
  EXPECT_EQ(plain.what(), "no kind");
  // An error built from a message alone has kind kOther, and wrapping keeps it.
  EXPECT_EQ(core::Error::Wrap("x", plain).Kind(), core::ErrorKind::kOther);
}

}  // namespace
