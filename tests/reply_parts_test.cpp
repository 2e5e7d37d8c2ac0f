// A large reply read in parts must come together as exactly the value its
// whole text reads as, whatever its strings hold and wherever its long array
// lies.
#include "shell/web_extension/reply_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/json.h"

namespace qb {
namespace {

// What the page does with the parts: reads the skeleton, finds the array by
// its path and appends each part's elements.
Json reassembled(std::string_view text, const ReplyParts& parts) {
  Json value = Json::parse(std::string(parts.skeleton_head(text)) + std::string(parts.skeleton_tail(text)));
  Json* target = &value;
  for (const Json& step : Json::parse(parts.path)) {
    target = step.is_string() ? &(*target)[step.get<std::string>()] : &(*target)[step.get<std::size_t>()];
  }
  EXPECT_TRUE(target->is_array() && target->empty());
  for (std::size_t index = 0; index < parts.part_count(); ++index) {
    for (Json& element : Json::parse("[" + std::string(parts.part(text, index)) + "]")) {
      target->push_back(std::move(element));
    }
  }
  return value;
}

struct SplitCase {
  const char* text;
  const char* path;  // nullptr: the text is not split
  std::size_t parts;
};

TEST(ReplyParts, SplitsTheLongestArrayAndComesTogetherAsTheWhole) {
  const SplitCase cases[] = {
      {R"({"data":{"column":"c","values":["aaaa","bbbb","cccc","dddd"]},"success":true})", R"(["data","values"])", 4},
      {R"(["aaaa","bbbb","cccc"])", "[]", 3},
      // Quotes, backslashes and brackets inside strings and keys.
      {R"({"a\"]":{"k":["x\\","\"],[{","\\\"","tail"]}})", R"(["a\"]","k"])", 4},
      // The longest of several arrays, which holds arrays of its own.
      {R"({"short":["a","b"],"rows":[{"x":1},["p","qqqqqq"],{"y":[1,2]}]})", R"(["rows"])", 3},
      {R"({"rows":[{"id":1,"name":"one"},{"id":2,"name":"two"},{"id":3,"name":"three"}],"total":3})", R"(["rows"])", 3},
      // One element only, and elements with white space around them.
      {R"({"v":[ "only one long element" ]})", R"(["v"])", 1},
      {R"({"v": [ 1 , 2 ,3, 4 ] })", R"(["v"])", 2},
      // Nothing long enough, and texts that are not JSON.
      {R"({"v":[1,2]})", nullptr, 0},
      {R"({"v":"just a long string without any array"})", nullptr, 0},
      {R"({"v":["unclosed string]})", nullptr, 0},
      {R"({"v":["a","b","c","d"})", nullptr, 0},
  };
  for (const SplitCase& entry : cases) {
    SCOPED_TRACE(entry.text);
    auto parts = split_reply(entry.text, /*part_bytes=*/4, /*min_array_bytes=*/8);
    if (!entry.path) {
      EXPECT_FALSE(parts);
      continue;
    }
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->path, entry.path);
    EXPECT_EQ(parts->part_count(), entry.parts);
    EXPECT_EQ(reassembled(entry.text, *parts), Json::parse(entry.text));
  }
}

// Random documents with awkward strings, split into parts of every size.
Json random_value(std::mt19937& random, int depth) {
  static const char* const kStrings[] = {"", "plain", "\"", "\\", "\\\"", "]", "[{,}]", "caf\xc3\xa9", "\n\t", "\\\\\""};
  const int kind = static_cast<int>(random() % (depth > 4 ? 4 : 6));
  switch (kind) {
    case 0: return kStrings[random() % std::size(kStrings)];
    case 1: return static_cast<int>(random() % 1000) - 500;
    case 2: return nullptr;
    case 3: return random() % 2 == 0;
    case 4: {
      Json array = Json::array();
      for (auto count = random() % 8; count > 0; --count) array.push_back(random_value(random, depth + 1));
      return array;
    }
    default: {
      Json object = Json::object();
      for (auto count = random() % 5; count > 0; --count) {
        object[std::string(kStrings[random() % std::size(kStrings)]) + std::to_string(count)] =
            random_value(random, depth + 1);
      }
      return object;
    }
  }
}

TEST(ReplyParts, RandomDocumentsComeTogetherAsTheWhole) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    const std::string text = dump_json(random_value(random, 0));
    for (std::size_t part_bytes : {1, 3, 17, 1000}) {
      auto parts = split_reply(text, part_bytes, 1);
      if (!parts) continue;
      ASSERT_EQ(reassembled(text, *parts), Json::parse(text)) << text << " in parts of " << part_bytes;
      // A streamed reply finds the same way from its skeleton alone.
      const std::string skeleton = std::string(parts->skeleton_head(text)) + std::string(parts->skeleton_tail(text));
      ASSERT_EQ(path_to_array(skeleton, parts->open), parts->path) << text;
    }
  }
}

TEST(ReplyParts, PathToAnArrayByItsOffset) {
  const struct {
    const char* text;
    std::size_t open;
    const char* path;  // nullptr: no way
  } cases[] = {
      {R"({"data":{"sql":"[x]","values":[]},"success":true})", 30, R"(["data","values"])"},
      {R"([[1],[],{"k\"":[]}])", 5, "[1]"},
      {R"([[1],[],{"k\"":[]}])", 15, R"([2,"k\""])"},
      {"[]", 0, "[]"},
      // Not at a bracket, inside a string, and text that is not JSON before it.
      {R"({"v":[]})", 4, nullptr},
      {R"({"s":"[]"})", 6, nullptr},
      {R"({"s":"unclosed [])", 15, nullptr},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    auto path = path_to_array(entry.text, entry.open);
    if (!entry.path) {
      EXPECT_FALSE(path);
    } else {
      ASSERT_TRUE(path);
      EXPECT_EQ(*path, entry.path);
    }
  }
}

// A part handed to the page as ASCII reads as exactly the value its text
// reads as, whatever characters its strings hold; a text that is ASCII
// already, or is not UTF-8, goes as it came.
TEST(ReplyParts, AsciiFormReadsAsTheSameValue) {
  const struct {
    std::string text;
    const char* ascii;  // nullptr: the text itself
  } cases[] = {
      {R"(["plain","Say \"hi\" \\ \t\u0001\n"])", nullptr},
      {"[\"caf\xC3\xA9\"]", R"(["caf\u00e9"])"},
      {"[\"\xE2\x9C\x93 \xF0\x9F\x98\x80\",\"x\"]", R"(["\u2713 \ud83d\ude00","x"])"},
      {"{\"k\xC3\xA9y\":[\"\xEF\xBF\xBF\",\"\xF4\x8F\xBF\xBF\"]}", R"({"k\u00e9y":["\uffff","\udbff\udfff"]})"},
      // Not UTF-8: a lone continuation byte, an overlong form, a surrogate,
      // a sequence cut at the end, and a code point past U+10FFFF.
      {"[\"\x80\"]", nullptr},
      {"[\"\xC0\xAF\"]", nullptr},
      {"[\"\xED\xA0\x80\"]", nullptr},
      {"[\"\xE2\x9C", nullptr},
      {"[\"\xF4\x90\x80\x80\"]", nullptr},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    std::string escaped = "left from the last text";
    const std::string_view ascii = ascii_json(entry.text, escaped);
    if (!entry.ascii) {
      EXPECT_EQ(ascii.data(), entry.text.data());
      EXPECT_EQ(ascii.size(), entry.text.size());
      continue;
    }
    EXPECT_EQ(ascii, entry.ascii);
    EXPECT_EQ(Json::parse(ascii), Json::parse(entry.text));
  }
  // A long part with the mix every thousandth value, as an export has it.
  std::string part = "[";
  for (int i = 1; i <= 5000; ++i) {
    if (i > 1) part += ',';
    part += "\"" + std::to_string(i) + (i % 1000 == 0 ? " caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 \\\"" : " lorem ipsum") + "\"";
  }
  part += "]";
  std::string escaped;
  const std::string_view ascii = ascii_json(part, escaped);
  EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(Json::parse(ascii), Json::parse(part));
}

}  // namespace
}  // namespace qb
