// A reply stream for tests: it keeps what a streaming writer gives it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"

namespace qb::testing {

// What a reply stream is given, put together as the window's extension
// reads it: the parts where they stand in the text, then the text the
// writer still holds around them.
class RecordingStream : public ReplyStream {
 public:
  explicit RecordingStream(bool accept = true) : accept_(accept) {}

  bool begin(std::size_t array_open) override {
    ++begins;
    if (!accept_) return false;
    open = array_open;
    end = array_open + 1;
    return true;
  }
  bool more(std::string_view elements, std::size_t offset) override {
    EXPECT_EQ(offset, end) << "the parts follow each other";
    parts.emplace_back(elements);
    end = offset + elements.size();
    return true;
  }

  // The whole text: what the writer holds, with the parts in their place.
  std::string whole(const JsonText& text) const {
    const StreamedArray& streamed = text.streamed();
    std::string joined(text.view().substr(0, streamed.head));
    for (const std::string& part : parts) joined += part;
    return joined + std::string(text.view().substr(streamed.head));
  }

  int begins = 0;
  std::size_t open = 0, end = 0;
  std::vector<std::string> parts;

 private:
  bool accept_;
};

}  // namespace qb::testing
