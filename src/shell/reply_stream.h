// Large replies on their way to the web process's reply extension
// (web_extension/reply_extension.cpp). A reply's text lives in a memory file
// (see JsonText); the window sends the file itself, and the extension reads
// it into the page part by part. A reply whose long array is written by a
// streaming writer (ReplyStream in common/json_writer.h) goes while it is
// still being written: a memory file of its own once the array reaches a
// part, into which each part of elements is written where it stands in the
// text, then how far the elements are whole, then, with the answer, the
// text around the array and where the array ends. So the page reads one
// part while the command writes the next, and neither side fills fresh
// memory with the whole text: the file's pages are freed as they are read.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstddef>
#include <string_view>

#include "common/json_writer.h"

namespace qb {

// The number of a reply that goes as a memory file; the page's call is
// answered with it negated, and the extension delivers the text under it.
guint64 next_shared_reply_number();

// The web process ended: the streams begun for it write nothing more, so
// that a running call does not fill a file nobody reads.
void forget_streams_of_ended_web_process();

// Sends the whole text's memory file, on the main thread; false when the
// text has none and no copy could be made.
bool send_shared_reply(WebKitWebView* view, JsonText& text, guint64 number);

// One call's stream. begin and more are called on the command thread while
// the call runs; they hand their messages to the main thread, where the
// rest is called once the call is over.
class WindowReplyStream : public ReplyStream {
 public:
  // `number` is the call's: the page waits for its answer under it. With a
  // reply channel (`channel`, its generation; 0 without one) the stream
  // keeps within a few parts of what the page has read.
  WindowReplyStream(WebKitWebView* view, guint64 number, unsigned channel);
  ~WindowReplyStream() override;
  WindowReplyStream(const WindowReplyStream&) = delete;
  WindowReplyStream& operator=(const WindowReplyStream&) = delete;

  bool begin(std::size_t array_open) override;
  bool more(std::string_view elements, std::size_t offset) override;

  bool begun() const { return begun_; }
  guint64 number() const { return number_; }
  // The array is whole: writes what the stream was not given of `text`,
  // and the page reads its last part and the text around the array. False
  // when the file cannot take it.
  bool end(const JsonText& text);
  // The call's answer is not the streamed text: the page forgets the parts.
  void drop();

 private:
  WebKitWebView* view_;
  // The web process the stream is for, counted as in
  // forget_streams_of_ended_web_process.
  unsigned web_process_;
  guint64 number_;
  unsigned channel_;
  bool begun_ = false;
  int file_ = -1;
};

}  // namespace qb
