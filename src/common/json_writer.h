// The one writer of the host's replies: JSON text appended to a single
// growing buffer, written straight from the rows instead of through a
// document tree, and handed to the transport without a further copy.
//
// Texts that are not valid UTF-8 are written with U+FFFD in place of each
// ill-formed part, and strings are escaped as the host's JSON library
// escapes them, so a reply reads the same whichever way it was built.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace qb {

// The largest reply the host sends: an answer that would grow past it stops
// at its last whole value and says `truncated`, so that no export's size
// can exhaust memory.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{256} << 20;

// Room kept in a reply for what surrounds its rows (the envelope, flags,
// counts, short texts), which is small next to the cap.
inline constexpr std::size_t kReplyEnvelopeBytes = 64 * 1024;

// The bytes the rows of a reply capped at `max_reply_bytes` may take when
// its other texts take `other_bytes`.
inline std::size_t reply_row_budget(std::size_t max_reply_bytes, std::size_t other_bytes = 0) {
  std::size_t kept = kReplyEnvelopeBytes + other_bytes;
  return max_reply_bytes > kept ? max_reply_bytes - kept : 0;
}

// A reply handed to the page while it is still being written. A front door
// that can read a reply's long array part by part as it grows (the desktop
// window) installs a stream for the call it runs (ScopedReplyStream); the
// writer whose text becomes that call's reply (JsonWriter::stream_as_reply)
// tells it, once an array's elements reach kStreamPartBytes, where that
// array opens, and then gives it the array's whole elements about every
// kStreamPartBytes. The writer keeps no copy of what it gave: its buffer is
// used again for the next elements, so a long reply does not fill fresh
// memory as it grows.
inline constexpr std::size_t kStreamPartBytes = std::size_t{4} << 20;

class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // The offset of the array's '['. False when the stream takes no text (it
  // has one already, or cannot take one).
  virtual bool begin(std::size_t array_open) = 0;
  // Whole elements of the array, as they stand in the text at `offset`:
  // the text before `offset + elements.size()` is final, and a comma or the
  // array's ']' follows. False when the stream could not take them.
  virtual bool more(std::string_view elements, std::size_t offset) = 0;
};

// The calling thread's stream, for the call it runs; null when none.
ReplyStream* current_reply_stream();

// Installs a stream on the calling thread for as long as it lives.
class ScopedReplyStream {
 public:
  explicit ScopedReplyStream(ReplyStream* stream);
  ~ScopedReplyStream();
  ScopedReplyStream(const ScopedReplyStream&) = delete;
  ScopedReplyStream& operator=(const ScopedReplyStream&) = delete;

 private:
  ReplyStream* previous_;
};

// What a text says of the stream that took its array's elements while it
// was written. Such a text holds only the rest: its view() is the text
// before the array, through the '[' (`head` bytes), followed by the text
// from `dropped + head` on, which the stream has not been given.
struct StreamedArray {
  bool begun = false;
  std::size_t head = 0;
  std::size_t dropped = 0;
  // The offset of the array's ']' in the whole text; 0 while it is open.
  std::size_t close = 0;
  // A rewind or fill reached into what the stream had been given, or the
  // stream failed: the text and what the page read no longer agree.
  bool broken = false;
};

// A finished JSON text. Move-only; the buffer is released to the transport
// by release_bytes, or freed with the object.
class JsonText {
 public:
  JsonText() = default;
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;
  JsonText(JsonText&& other) noexcept;
  JsonText& operator=(JsonText&& other) noexcept;
  ~JsonText();

  // The bytes held: the whole text, unless a stream took part of it (see
  // StreamedArray).
  std::string_view view() const { return {data_ ? data_ : "", size_}; }
  // The whole text's length, streamed elements included.
  std::size_t size() const { return size_ + streamed_.dropped; }
  bool empty() const { return size() == 0; }
  // The text as GBytes owning the buffer; the object is empty afterwards.
  GBytes* release_bytes();
  // A large text lives in a memory file of its own: the file, cut to the
  // text's length, for the caller to send and close; the object is empty
  // afterwards. -1, and the object unchanged, when the text has no file.
  int release_memory_file();
  // Whether, and how far, a reply stream read the text as it was written.
  const StreamedArray& streamed() const { return streamed_; }

 private:
  friend class JsonWriter;
  // Grows the buffer to at least `capacity` bytes, keeping its text.
  void grow(std::size_t capacity);
  void free_buffer();
  // Empties the object without freeing: the buffer has moved elsewhere.
  void forget_buffer();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // A large buffer is mapped pages of its own rather than heap memory: the
  // pages of a memory file when one could be made, so that the text can be
  // handed to another process without a copy.
  bool mapped_ = false;
  int memory_file_ = -1;
  StreamedArray streamed_;
};

class JsonWriter {
 public:
  // A point of the text that rewind returns to.
  struct Mark {
    std::size_t size = 0;
    bool needs_comma = false;
  };

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the open object.
  void key(std::string_view name);

  void string(std::string_view text);
  // The lower-case hexadecimal digits of the bytes as a string, written
  // straight into the text, so that a long binary value's digits are not
  // held a second time on their way.
  void hex_string(std::string_view bytes);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // A non-finite number is written as null, as the JSON library does.
  void number(double value);
  void boolean(bool value);
  void null();
  // A whole value of the JSON library, written by this writer.
  void value(const Json& value);
  void value(const OrderedJson& value);
  // Writes the value and frees each of its parts once written, so that a
  // large reply is never held twice, as a tree and as text. The value is
  // null afterwards.
  void consume(Json& value);
  // A value that is already JSON text (such as a number given as its
  // decimal digits); the caller vouches for its form.
  void raw(std::string_view json);

  // Room of `width` blanks for a value known only later; fill writes it
  // there, the rest of the room stays blank (white space between tokens).
  std::size_t placeholder(std::size_t width);
  void fill(std::size_t offset, std::string_view json);
  // fill for a text whose containers are all closed: when no stream took
  // any of it, the room's unused blanks are taken out, so that the text
  // reads byte for byte as if the value had been written in its place.
  void fill_closing(std::size_t offset, std::size_t width, std::string_view json);

  // Makes room for `bytes` more bytes at once, for a writer that knows
  // about how long its text will grow: the buffer then takes that size
  // once instead of doubling (and copying) its way there.
  void reserve_room(std::size_t bytes);

  std::size_t size() const { return text_.size(); }
  // The text written so far (without what a reply stream was given).
  std::string_view view() const { return text_.view(); }
  Mark mark() const;
  // Drops everything written after the mark.
  void rewind(const Mark& mark);
  JsonText take();

  // This writer's text is the reply of the call the thread runs: when the
  // call has a reply stream, the elements of the text's long array go to it
  // as they are written. The writer may then rewind or fill only what the
  // stream has not been given (the element being written, or the text
  // before the array).
  void stream_as_reply();

 private:
  void before_value();
  // At the end of an element, once the text has passed stream_check_at_.
  void at_element_end();
  // Gives the stream the elements held since the last part, and drops them.
  void give_elements();
  // Whether rewriting from `offset` on would change what the stream took,
  // or reopen the array it took.
  bool reaches_streamed(std::size_t offset) const;
  // Where the text's byte at `offset` is held.
  std::size_t held_at(std::size_t offset) const;
  void open_container(char bracket);
  void close_container(char bracket);
  void append(std::string_view bytes);
  void append_char(char c);
  void reserve(std::size_t extra);
  template <class Value>
  void write_tree(const Value& value);
  // Writes a plain (not structured) value.
  template <class Value>
  void write_scalar(const Value& value);

  JsonText text_;
  // One entry per open object or array: whether the next element needs a
  // comma before it (a byte each, which is read faster than a bit).
  std::vector<char> needs_comma_;
  // The offset of each open container's bracket.
  std::vector<std::size_t> opens_;
  bool after_key_ = false;
  ReplyStream* stream_ = nullptr;
  // No element end is looked at before the text reaches this size.
  std::size_t stream_check_at_ = SIZE_MAX;
  // The streamed array's depth (0 before the stream begins).
  std::size_t stream_depth_ = 0;
  // Bytes of texts that consume freed since the heap was last trimmed.
  std::size_t released_bytes_ = 0;
};

// The length of the text that JsonWriter writes for `value`, found without
// writing it, so that a reader can stop before a row that would not fit.
std::size_t json_text_size(const Json& value);
// The length of `text` written as a JSON string, quotes included.
std::size_t json_string_size(std::string_view text);

// The number as the JSON library writes it: the shortest text that reads
// back the same, with ".0" on whole numbers.
std::string json_number_text(double value);

}  // namespace qb
