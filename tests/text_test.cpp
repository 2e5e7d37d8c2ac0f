#include "common/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qb {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u00a0\u2003 abc \t\n"), "abc");
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(is_blank(" \u3000 "));
  // Every White_Space character counts, the line tabulation and NEL included;
  // a zero-width space or a byte-order mark is not white space.
  EXPECT_EQ(trim("\v\u0085\u1680\u2028\u2029\u202f\u205f x\v\u0085"), "x");
  EXPECT_EQ(trim("\u200bx\ufeff"), "\u200bx\ufeff");
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Text, CountsAndCutsCharactersAndBytes) {
  EXPECT_EQ(char_count("h\u00e9llo\U0001F600"), 6u);
  EXPECT_EQ(truncate_chars("h\u00e9llo", 2), "h\u00e9");
  // "é" is two bytes: a cut inside it falls back to the boundary before it.
  EXPECT_EQ(truncate_bytes("h\u00e9llo", 2), "h");
  EXPECT_EQ(truncate_bytes("abc", 10), "abc");
}

TEST(Text, LowerCasesWithoutTheLocale) {
  EXPECT_EQ(unicode_lower("SQLite"), "sqlite");
  EXPECT_EQ(unicode_lower("\u00c9COLE"), "\u00e9cole");
  EXPECT_EQ(unicode_lower("A\xff"), "a\ufffd");
}

TEST(Text, ReplacesInvalidUtf8AtAnyPosition) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii, longer than a word", "plain ascii, longer than a word"},
      {"eight by\u00e9tes and more", "eight by\u00e9tes and more"},
      {"aaaaaaaabbb\xff" "c", "aaaaaaaabbb\ufffd" "c"},
      // NUL is valid UTF-8 and stays, inside a word of eight bytes too.
      {"aaa\0bbbbcccc"s, "aaa\0bbbbcccc"s},
      {"ab\xc3", "ab\ufffd"},
      // One replacement per ill-formed subpart: a cut-off sequence is one,
      // an encoded surrogate is three, an overlong form two.
      {"a\xe2\x82z", "a\ufffdz"},
      {"\xf0\x9f\x98!", "\ufffd!"},
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
      {"\xc0\xaf", "\ufffd\ufffd"},
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
      {"", ""},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(to_valid_utf8(bytes), expected) << bytes;
}

// Every id is random version 4 in the RFC 4122 layout: lower-case hex in
// groups of 8-4-4-4-12, the version nibble 4 and the variant bits 10 (the
// first digit of the fourth group one of 8, 9, a, b). Ids name files and
// saved queries, so no two may be the same; and with random bits each of
// the four variant digits turns up among a few hundred ids.
TEST(Text, MakesRandomUuidV4) {
  const std::string layout = "xxxxxxxx-xxxx-4xxx-vxxx-xxxxxxxxxxxx";
  std::set<std::string> ids;
  std::set<char> variants;
  for (int made = 0; made < 400; ++made) {
    std::string id = uuid_v4();
    ASSERT_EQ(id.size(), layout.size()) << id;
    for (std::size_t at = 0; at < layout.size(); ++at) {
      const char c = id[at];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      switch (layout[at]) {
        case '-': ASSERT_EQ(c, '-') << id; break;
        case '4': ASSERT_EQ(c, '4') << id; break;
        case 'v': ASSERT_NE(std::string("89ab").find(c), std::string::npos) << id; break;
        default: ASSERT_TRUE(hex) << id;
      }
    }
    variants.insert(id[19]);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 400u);
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

}  // namespace
}  // namespace qb
