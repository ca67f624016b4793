/*
 * Tests core::JsonWriter: the indented layout it builds from Begin, End, Key and value calls, its
 * shortest number formatting, its handling of non-finite doubles, and how strings and keys are
 * escaped. Calls must nest like the document they build, with Key before each value in an object.
 * str() gives the text and error() reports a failure after the fact.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(JsonWriter, DocumentLayout) {
  core::JsonWriter w;
  w.BeginObject();
  // Keys come out in call order, not sorted, so "zeta" precedes "alpha".
  w.Key("zeta");
  w.Int(1);
  w.Key("alpha");
  w.BeginArray();
  w.String("x");
  w.Bool(true);
  w.Bool(false);
  w.Null();
  w.Double(-0.5);
  w.BeginObject();
  w.Key("n");
  // The minimum int64 is written as an expression because the literal 9223372036854775808 does not
  // fit in long long.
  w.Int(-9223372036854775807LL - 1);
  w.EndObject();
  w.EndArray();
  w.Key("empty_object");
  w.BeginObject();
  w.EndObject();
  w.Key("empty_array");
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  // Two spaces of indent per level, ": " after keys, commas at line ends, empty containers on one
  // line, and a trailing newline.
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    \"x\",\n"
            "    true,\n"
            "    false,\n"
            "    null,\n"
            "    -0.5,\n"
            "    {\n"
            "      \"n\": -9223372036854775808\n"
            "    }\n"
            "  ],\n"
            "  \"empty_object\": {},\n"
            "  \"empty_array\": []\n"
            "}\n");
  EXPECT_FALSE(w.error().has_value());
}

TEST(JsonWriter, EmptyTopLevelContainers) {
  core::JsonWriter obj;
  obj.BeginObject();
  obj.EndObject();
  EXPECT_EQ(obj.str(), "{}\n");
  core::JsonWriter arr;
  arr.BeginArray();
  arr.EndArray();
  EXPECT_EQ(arr.str(), "[]\n");
}

TEST(JsonWriter, ShortestNumbers) {
  struct Case {
    double v;
    const char* want;
  };
  // Plain decimals run up to 1e20 and exponents start at 1e21; small values switch to an exponent
  // below 1e-6, so 0.000001 stays decimal but 1e-7 does not, and a "+" shows only on positive
  // exponents.
  const Case cases[] = {
      {6, "6"},
      {0, "0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.5, "-0.5"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456.789, "123456.789"},
      {9.009, "9.009"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {9.999999999999997e-7, "9.999999999999997e-7"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1.2345e-10, "1.2345e-10"},
      {123456789012.0, "123456789012"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    EXPECT_TRUE(core::JsonWriter::AppendDouble(out, c.v));
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriter, NonFiniteNumbersAreAnError) {
  const double cases[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double v : cases) {
    SCOPED_TRACE(v);
    std::string out;
    EXPECT_FALSE(core::JsonWriter::AppendDouble(out, v));
    core::JsonWriter w;
    w.BeginObject();
    w.Key("x");
    // Later calls still run after the bad value; the failure shows only through error().
    w.Double(v);
    w.Key("y");
    w.Double(1);
    w.EndObject();
    EXPECT_TRUE(w.error().has_value());
  }
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"html", "<a href=x>&</a>", R"("\u003ca href=x\u003e\u0026\u003c/a\u003e")"},
      {"common controls", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"valid utf-8 kept", "Español 日本語 😀", "\"Español 日本語 😀\""},
      {"invalid byte",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"truncated sequence",
       "a\xe2\x80"
       "b",
       R"("a\ufffd\ufffdb")"},
      {"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"empty", "", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    core::JsonWriter::AppendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriter, KeysAreEscapedToo) {
  core::JsonWriter w;
  w.BeginObject();
  // Keys go through the same escaping as string values.
  w.Key("a<b");
  w.String("c&d");
  w.EndObject();
  EXPECT_EQ(w.str(), "{\n  \"a\\u003cb\": \"c\\u0026d\"\n}\n");
}

}  // namespace
