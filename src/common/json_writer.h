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

  std::string_view view() const { return {data_ ? data_ : "", size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The text as GBytes owning the buffer; the object is empty afterwards.
  GBytes* release_bytes();
  // A large text lives in a memory file of its own: the file, cut to the
  // text's length, for the caller to send and close; the object is empty
  // afterwards. -1, and the object unchanged, when the text has no file.
  int release_memory_file();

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

  std::size_t size() const { return text_.size_; }
  Mark mark() const;
  // Drops everything written after the mark.
  void rewind(const Mark& mark);
  JsonText take();

 private:
  void before_value();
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
  bool after_key_ = false;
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
