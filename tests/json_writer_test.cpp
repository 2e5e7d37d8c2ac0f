// The reply writer: its text must read exactly as the JSON library writes
// the same value, whichever texts and numbers the rows carry.
#include "common/json_writer.h"
#include "support/recording_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qb {
namespace {

using testing::RecordingStream;

template <class Value>
std::string written(const Value& value) {
  JsonWriter writer;
  writer.value(value);
  return std::string(writer.take().view());
}

TEST(JsonWriter, WritesValuesAsTheJsonLibraryDoes) {
  const Json cases[] = {
      "plain",
      "",
      "quote \" backslash \\ slash /",
      "controls \b\f\n\r\t \x01 \x1f \x7f",
      std::string("nul \0 inside", 12),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      // Ill-formed parts: a lone continuation, a cut sequence, an overlong
      // form, a surrogate and a lead byte at the very end.
      "a\x80z", "a\xe2\x82z", "\xc0\xaf", "\xed\xa0\x80", "end\xf0",
      0, -9000000000, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
      1.5, 3.0, 0.1, 1e300, -2.5e-7, 1e15, 1e16, std::nan(""), std::numeric_limits<double>::infinity(),
      true, false, nullptr,
      Json::array(), Json::object(),
      Json::parse(R"({"b": [1, "x", {"c": null}], "a": {"": []}})"),
  };
  for (const Json& value : cases) {
    EXPECT_EQ(written<Json>(value), dump_json(value)) << dump_json(value);
    // The readers' byte budgets count on the size without writing.
    EXPECT_EQ(json_text_size(value), dump_json(value).size()) << dump_json(value);
    // Consuming a value writes the same text and leaves null behind.
    Json consumed = value;
    JsonWriter writer;
    writer.consume(consumed);
    EXPECT_EQ(writer.take().view(), dump_json(value));
    EXPECT_TRUE(consumed.is_null());
  }
  EXPECT_EQ(written(OrderedJson{{"z", 1}, {"a", 2}}), R"({"z":1,"a":2})");
}

TEST(JsonWriter, PlaceholdersAndRewindKeepTheTextValid) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("count");
  std::size_t count_at = writer.placeholder(8);
  writer.key("values");
  writer.begin_array();
  writer.string("kept");
  JsonWriter::Mark before = writer.mark();
  writer.string("dropped");
  writer.rewind(before);
  writer.raw("12345678901234567890123");  // a number given as its digits
  writer.end_array();
  writer.end_object();
  writer.fill(count_at, "2");
  JsonText text = writer.take();
  EXPECT_EQ(text.view(), R"({"count":2       ,"values":["kept",12345678901234567890123]})");
  const std::size_t size = text.size();
  GBytes* bytes = text.release_bytes();
  EXPECT_EQ(std::string_view(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), g_bytes_get_size(bytes)),
            std::string_view(R"({"count":2       ,"values":["kept",12345678901234567890123]})"));
  EXPECT_EQ(g_bytes_get_size(bytes), size);
  EXPECT_TRUE(text.empty());
  g_bytes_unref(bytes);
}

// A large reply lives in pages of its own; it must come out whole, with
// values written across every growth step, as bytes and as a memory file.
JsonText large_text() {
  JsonWriter writer;
  writer.begin_array();
  const std::string value(1000, 'v');
  for (int index = 0; index < 5000; ++index) writer.string(value + std::to_string(index));
  writer.end_array();
  return writer.take();
}

void expect_large_text(std::string_view text) {
  Json parsed = Json::parse(text);
  ASSERT_EQ(parsed.size(), 5000u);
  EXPECT_EQ(parsed[0], std::string(1000, 'v') + "0");
  EXPECT_EQ(parsed[4999], std::string(1000, 'v') + "4999");
}

TEST(JsonWriter, LargeTextsSurviveGrowthAndHandOver) {
  JsonText text = large_text();
  const std::size_t size = text.size();
  GBytes* bytes = text.release_bytes();
  ASSERT_EQ(g_bytes_get_size(bytes), size);
  expect_large_text(std::string_view(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), size));
  g_bytes_unref(bytes);

  JsonText shared = large_text();
  const std::string expected(shared.view());
  const int file = shared.release_memory_file();
  ASSERT_GE(file, 0);
  EXPECT_TRUE(shared.empty());
  // The file holds the text and nothing after it.
  std::string read(expected.size() + 1, '\0');
  ASSERT_EQ(pread(file, read.data(), read.size(), 0), static_cast<ssize_t>(expected.size()));
  read.resize(expected.size());
  close(file);
  EXPECT_EQ(read, expected);
  expect_large_text(read);

  // A small text has no file of its own and stays as it was.
  JsonWriter writer;
  writer.string("small");
  JsonText small = writer.take();
  EXPECT_EQ(small.release_memory_file(), -1);
  EXPECT_EQ(small.view(), "\"small\"");
}

// An export-shaped reply: a figure filled in at the end before the array,
// `count` values of `width` characters (half of them quotes, escaped to
// twice their length), and a tail.
JsonText export_shaped(std::size_t count, std::size_t width, bool rewind_last = false) {
  JsonWriter writer;
  writer.stream_as_reply();
  writer.begin_object();
  writer.key("count");
  const std::size_t count_at = writer.placeholder(12);
  writer.key("values");
  writer.begin_array();
  for (std::size_t index = 0; index < count; ++index) {
    JsonWriter::Mark before = writer.mark();
    writer.string(std::to_string(index) + std::string(width, index % 2 ? '"' : 'x'));
    if (rewind_last && index + 1 == count) writer.rewind(before);
  }
  writer.end_array();
  writer.key("success");
  writer.boolean(true);
  writer.end_object();
  writer.fill(count_at, std::to_string(count));
  return writer.take();
}

TEST(JsonWriterStream, PartsEndElementsAndComeTogetherAsTheWholeText) {
  const std::string expected(export_shaped(12000, 700, /*rewind_last=*/true).view());
  RecordingStream stream;
  JsonText text;
  {
    ScopedReplyStream installed(&stream);
    text = export_shaped(12000, 700, /*rewind_last=*/true);
  }
  EXPECT_EQ(stream.begins, 1);
  EXPECT_EQ(expected.substr(stream.open, 2), "[\"");
  ASSERT_GE(stream.parts.size(), 2u);
  std::size_t end = stream.open + 1;
  for (const std::string& part : stream.parts) {
    end += part.size();
    EXPECT_TRUE(expected[end] == ',' || expected[end] == ']');
  }
  const StreamedArray& streamed = text.streamed();
  EXPECT_TRUE(streamed.begun);
  EXPECT_FALSE(streamed.broken);
  EXPECT_EQ(expected[streamed.close], ']');
  EXPECT_EQ(text.size(), expected.size());
  // The writer held no more than about one part of the values at a time.
  EXPECT_LT(text.view().size(), kStreamPartBytes + 4096);
  EXPECT_EQ(stream.whole(text), expected);
  EXPECT_EQ(Json::parse(expected)["values"].size(), 11999u);
}

TEST(JsonWriterStream, StreamsOnlyTheLongArrayOfTheOfferedWriter) {
  {
    // The writer does not offer its text: nothing is streamed.
    RecordingStream stream;
    ScopedReplyStream installed(&stream);
    JsonWriter writer;
    writer.begin_array();
    for (int index = 0; index < 8000; ++index) writer.string(std::string(700, 'y'));
    writer.end_array();
    EXPECT_FALSE(writer.take().streamed().begun);
    EXPECT_EQ(stream.begins, 0);
  }
  {
    // A stream that says no leaves the text as it would be.
    RecordingStream refusing(/*accept=*/false);
    ScopedReplyStream installed(&refusing);
    JsonText text = export_shaped(8000, 700);
    EXPECT_EQ(refusing.begins, 1);
    EXPECT_FALSE(text.streamed().begun);
    EXPECT_EQ(Json::parse(text.view())["values"].size(), 8000u);
  }
  {
    // Rows as objects holding arrays: the stream takes the rows, and each
    // part ends with a whole row.
    auto rows = [] {
      JsonWriter writer;
      writer.stream_as_reply();
      writer.begin_object();
      writer.key("rows");
      writer.begin_array();
      for (int index = 0; index < 20000; ++index) {
        writer.begin_object();
        writer.key("id");
        writer.integer(index);
        writer.key("cells");
        writer.begin_array();
        for (int cell = 0; cell < 8; ++cell) writer.string(std::string(40, 'c'));
        writer.end_array();
        writer.end_object();
      }
      writer.end_array();
      writer.end_object();
      return writer.take();
    };
    const std::string expected(rows().view());
    RecordingStream stream;
    ScopedReplyStream installed(&stream);
    JsonText text = rows();
    EXPECT_EQ(stream.open, expected.find('['));
    ASSERT_FALSE(stream.parts.empty());
    for (const std::string& part : stream.parts) EXPECT_EQ(part.substr(part.size() - 2), "]}");
    EXPECT_EQ(text.streamed().close, expected.size() - 2);
    EXPECT_EQ(stream.whole(text), expected);
  }
}

TEST(JsonWriterStream, RewritingWhatTheStreamTookMarksTheTextBroken) {
  // Each case writes past a part and then rewinds or fills into it.
  const std::function<void(JsonWriter&, const JsonWriter::Mark&, std::size_t)> rewrites[] = {
      [](JsonWriter& writer, const JsonWriter::Mark& early, std::size_t) { writer.rewind(early); },
      [](JsonWriter& writer, const JsonWriter::Mark&, std::size_t inside) { writer.fill(inside, "X"); },
  };
  for (const auto& rewrite : rewrites) {
    RecordingStream stream;
    ScopedReplyStream installed(&stream);
    JsonWriter writer;
    writer.stream_as_reply();
    writer.begin_array();
    writer.string("first");
    const std::size_t inside = writer.size() - 3;
    const JsonWriter::Mark early = writer.mark();
    for (int index = 0; index < 8000; ++index) writer.string(std::string(700, 'z'));
    EXPECT_EQ(stream.begins, 1);
    rewrite(writer, early, inside);
    writer.end_array();
    EXPECT_TRUE(writer.take().streamed().broken);
  }
}

}  // namespace
}  // namespace qb
