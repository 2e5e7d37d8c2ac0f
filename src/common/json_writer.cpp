/*
 * Builds JSON text in one growing buffer that starts on the heap, moves to mapped pages at 1 MiB,
 * and is finally passed on whole. Values and keys go through before_value, which places the
 * commas, so callers only have to open, write and close in matching order. Once a writer has
 * joined the thread's reply stream, the first array that grows long enough is passed on in parts
 * whose bytes leave the buffer. From then on offsets still count the whole text while the buffer
 * holds less, and held_at translates between the two. The size functions at the end follow the
 * same escaping and number rules without writing.
 */
#include "common/json_writer.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text.h"

namespace qb {
namespace {

// The bytes a string can carry as they are: printable ASCII other than the
// quote and the backslash, and every byte of 0x80 or more, which the UTF-8
// check looks at separately.
constexpr std::array<bool, 256> plain_bytes() {
  std::array<bool, 256> plain{};
  // Bytes from 0x80 up are set to false, so they leave the fast run in string() and reach the
  // UTF-8 check.
  for (int byte = 0x20; byte < 0x100; ++byte) plain[static_cast<std::size_t>(byte)] = byte < 0x80;
  plain['"'] = false;
  plain['\\'] = false;
  return plain;
}

constexpr std::array<bool, 256> kPlainByte = plain_bytes();

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD


// From this size on the buffer is mapped pages of its own. The heap would
// serve a large buffer from the space an earlier reply left and, once that is
// too small, copy it whole into a new block, briefly holding the text twice;
// mapped pages grow by remapping, without a copy.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

// How many bytes of written texts consume frees before it hands freed heap
// memory back to the system.
constexpr std::size_t kTrimAfterBytes = std::size_t{16} << 20;

// What unmap_block needs once the buffer has left its JsonText. The capacity is the mapped length,
// not the text's, because munmap has to cover all the pages.
struct MappedBlock {
  void* data;
  std::size_t capacity;
  int memory_file;
};

// GBytes calls this when its last reference goes.
void unmap_block(gpointer block) {
  auto* mapped = static_cast<MappedBlock*>(block);
  munmap(mapped->data, mapped->capacity);
  if (mapped->memory_file >= 0) close(mapped->memory_file);
  delete mapped;
}

// New pages of `capacity` bytes: a memory file's when one can be made (its
// descriptor in `memory_file`), anonymous ones otherwise.
void* map_new_block(std::size_t capacity, int& memory_file) {
  memory_file = memfd_create("quillbox-reply", MFD_CLOEXEC);
  if (memory_file >= 0) {
    // A new memory file is empty, and touching a mapped page past a file's end raises SIGBUS, so
    // the file gets its length before it is mapped.
    void* block = ftruncate(memory_file, static_cast<off_t>(capacity)) == 0
                      ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, memory_file, 0)
                      : MAP_FAILED;
    if (block != MAP_FAILED) return block;
    close(memory_file);
    // Later code tells anonymous pages from a file's by this -1; a stale descriptor would be
    // truncated or closed again.
    memory_file = -1;
  }
  return mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

std::size_t page_rounded(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192, and 0 stays 0.
  return (bytes + page - 1) / page * page;
}

}  // namespace

JsonText::JsonText(JsonText&& other) noexcept
    : data_(other.data_),
      size_(other.size_),
      capacity_(other.capacity_),
      mapped_(other.mapped_),
      memory_file_(other.memory_file_),
      streamed_(other.streamed_) {
  // Exactly one object may own the buffer, or both destructors would free it.
  other.forget_buffer();
}

JsonText& JsonText::operator=(JsonText&& other) noexcept {
  // Without this check, moving an object onto itself would free its own text.
  if (this != &other) {
    free_buffer();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    mapped_ = other.mapped_;
    memory_file_ = other.memory_file_;
    streamed_ = other.streamed_;
    other.forget_buffer();
  }
  return *this;
}

JsonText::~JsonText() { free_buffer(); }

void JsonText::free_buffer() {
  if (mapped_) {
    munmap(data_, capacity_);
    if (memory_file_ >= 0) close(memory_file_);
  } else {
    // An object that never grew comes here with a null pointer, which g_free accepts.
    g_free(data_);
  }
  forget_buffer();
}

void JsonText::forget_buffer() {
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
  memory_file_ = -1;
  streamed_ = {};
}

void JsonText::grow(std::size_t capacity) {
  // The writer only asks for more than the present capacity, so a buffer that is already mapped
  // never takes this branch, where g_realloc would be handed mapped pages.
  if (capacity < kMappedBytes) {
    data_ = static_cast<char*>(g_realloc(data_, capacity));
    capacity_ = capacity;
    return;
  }
  capacity = page_rounded(capacity);
  void* block = nullptr;
  if (mapped_) {
    // The file is lengthened before the mapping, so that no mapped page lies past its end.
    // Anonymous pages have no file to lengthen.
    const bool grown = memory_file_ < 0 || ftruncate(memory_file_, static_cast<off_t>(capacity)) == 0;
    block = grown ? mremap(data_, capacity_, capacity, MREMAP_MAYMOVE) : MAP_FAILED;
  } else {
    block = map_new_block(capacity, memory_file_);
    // The one copy on the way from heap to pages; the heap block is freed only after the new pages
    // are known to exist.
    if (block != MAP_FAILED && size_ > 0) std::memcpy(block, data_, size_);
    if (block != MAP_FAILED) g_free(data_);
  }
  // The old buffer, its capacity and its text are still in place here, so the object can still be
  // read and freed after the exception.
  if (block == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(block);
  capacity_ = capacity;
  mapped_ = true;
}

GBytes* JsonText::release_bytes() {
  GBytes* bytes = nullptr;
  if (mapped_) {
    // The unused room at the end is given back first.
    std::size_t kept = page_rounded(size_);
    // capacity_ follows the real length of the mapping because unmap_block passes it to munmap.
    // For an empty text kept is 0, which mremap refuses, and the full capacity stays.
    if (kept < capacity_ && mremap(data_, capacity_, kept, 0) != MAP_FAILED) capacity_ = kept;
    bytes = g_bytes_new_with_free_func(data_, size_, unmap_block, new MappedBlock{data_, capacity_, memory_file_});
  } else if (size_ > 0) {
    // g_bytes_new_take later frees with g_free, which suits a heap block but not mapped pages;
    // those carry unmap_block instead.
    bytes = g_bytes_new_take(g_realloc(data_, size_), size_);
  } else {
    g_free(data_);
    bytes = g_bytes_new(nullptr, 0);
  }
  forget_buffer();
  return bytes;
}

int JsonText::release_memory_file() {
  // A file that cannot be cut would hand over the room after the text too.
  if (memory_file_ < 0 || ftruncate(memory_file_, static_cast<off_t>(size_)) != 0) return -1;
  // The mapping is shared, so the text is already in the file and stays there when the pages go.
  munmap(data_, capacity_);
  const int file = memory_file_;
  forget_buffer();
  return file;
}

void JsonWriter::reserve(std::size_t extra) {
  std::size_t needed = text_.size_ + extra;
  if (needed <= text_.capacity_) return;
  // Doubling keeps the number of regrowths small: an empty buffer asked for 300 bytes goes from
  // 256 to 512.
  std::size_t capacity = text_.capacity_ < 256 ? 256 : text_.capacity_;
  while (capacity < needed) capacity *= 2;
  text_.grow(capacity);
}

void JsonWriter::reserve_room(std::size_t bytes) {
  if (text_.size_ + bytes > text_.capacity_) text_.grow(text_.size_ + bytes);
}

void JsonWriter::append(std::string_view bytes) {
  // An empty view may hold a null pointer, which memcpy must not be given. A view that is not
  // empty must not point into this same buffer, since reserve may move it.
  if (bytes.empty()) return;
  reserve(bytes.size());
  std::memcpy(text_.data_ + text_.size_, bytes.data(), bytes.size());
  text_.size_ += bytes.size();
}

void JsonWriter::append_char(char c) {
  reserve(1);
  text_.data_[text_.size_++] = c;
}

// Decides what separates the coming value or key from the text before it. A value after its key
// needs nothing more than the colon, and a text's outermost value has no container to ask.
// Otherwise the first element only sets the flag, and later ones find it set and write a comma.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (needs_comma_.empty()) return;
  if (needs_comma_.back()) {
    // The previous element is complete and its comma not yet written, so a streamed part ends on a
    // whole element and the next part starts with the comma.
    if (text_.size_ >= stream_check_at_) at_element_end();
    append_char(',');
  }
  needs_comma_.back() = true;
}

void JsonWriter::open_container(char bracket) {
  before_value();
  // Taken after before_value, which may add a comma, so that the offset is that of the bracket
  // itself.
  opens_.push_back(text_.size());
  append_char(bracket);
  needs_comma_.push_back(false);
}

void JsonWriter::close_container(char bracket) {
  StreamedArray& streamed = text_.streamed_;
  // stream_depth_ is 0 until streaming begins, so no open container matches it before then. The
  // test on close keeps a later container at the same depth from moving the recorded end. Elements
  // held since the last part simply stay in the text.
  if (stream_depth_ == needs_comma_.size() && streamed.close == 0) {
    // The streamed array ends: the stream is given nothing more.
    streamed.close = text_.size();
    stream_check_at_ = SIZE_MAX;
  }
  needs_comma_.pop_back();
  opens_.pop_back();
  append_char(bracket);
}

void JsonWriter::stream_as_reply() {
  // The pointer is kept, so the stream has to outlive the writing up to take().
  stream_ = current_reply_stream();
  // Without a stream the threshold stays at SIZE_MAX, and before_value's size test skips the
  // streaming work.
  if (stream_ && stream_depth_ == 0) stream_check_at_ = kStreamPartBytes;
}

void JsonWriter::at_element_end() {
  if (stream_depth_ == 0) {
    // The stream takes the first array whose elements reach a part: in the
    // replies that stream, the rows or the values, which come after their
    // short lists (the columns). Nothing has been dropped yet, so offsets
    // are where the bytes are held.
    const std::size_t open = opens_.back();
    // The threshold is left alone here, so the question is asked again at the next element end,
    // perhaps one level further out where the long array is.
    if (text_.data_[open] != '[' || text_.size_ - open < kStreamPartBytes) return;
    if (!stream_->begin(open)) {
      stream_check_at_ = SIZE_MAX;
      return;
    }
    stream_depth_ = needs_comma_.size();
    text_.streamed_.begun = true;
    // The head includes the '[', so the elements start right at this offset.
    text_.streamed_.head = open + 1;
  } else if (needs_comma_.size() != stream_depth_) {
    return;
  }
  give_elements();
}

void JsonWriter::give_elements() {
  StreamedArray& streamed = text_.streamed_;
  const std::string_view elements(text_.data_ + streamed.head, text_.size_ - streamed.head);
  // The second argument is the offset in the whole text: with head 100 and a first part of 5000000
  // bytes, the second part starts at 5000100.
  if (!stream_->more(elements, streamed.head + streamed.dropped)) {
    // The refused elements stay in the buffer, and no further part is offered.
    streamed.broken = true;
    stream_check_at_ = SIZE_MAX;
    return;
  }
  // What dropped gains, size_ loses, so size() and the offsets handed out earlier keep their
  // meaning while the buffer is used again from head.
  streamed.dropped += elements.size();
  text_.size_ = streamed.head;
  stream_check_at_ = streamed.head + kStreamPartBytes;
}

bool JsonWriter::reaches_streamed(std::size_t offset) const {
  const StreamedArray& streamed = text_.streamed_;
  if (!streamed.begun) return false;
  // With head 100 and 5000 bytes dropped, every offset below 5100 is refused, those before the
  // array included, while 5100 is still free. Once the array has closed at 6000, the first free
  // offset is 6001, since going back to the ']' would reopen it.
  return offset < streamed.head + streamed.dropped || (streamed.close != 0 && offset <= streamed.close);
}

std::size_t JsonWriter::held_at(std::size_t offset) const {
  const StreamedArray& streamed = text_.streamed_;
  // With head 100 and 5000 bytes dropped, 99 stays 99 and 5100 becomes 100. Offsets from 100 to
  // 5099 have no byte in the buffer, so callers rule them out first.
  return streamed.begun && offset >= streamed.head ? offset - streamed.dropped : offset;
}

void JsonWriter::begin_object() { open_container('{'); }
void JsonWriter::end_object() { close_container('}'); }
void JsonWriter::begin_array() { open_container('['); }
void JsonWriter::end_array() { close_container(']'); }

void JsonWriter::key(std::string_view name) {
  string(name);
  append_char(':');
  // Set after the name is written: string() runs before_value too, which would use up the flag and
  // leave out the comma before the name.
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  std::size_t pos = 0;
  while (pos < text.size() && kPlainByte[static_cast<unsigned char>(text[pos])]) ++pos;
  // The escaped text is at most six bytes per byte; most texts need only
  // their own length and the quotes, and most are plain throughout: those
  // are copied whole.
  reserve(text.size() + 2);
  // The reserve covers both quotes and the plain prefix, so these writes need no check. The
  // pointer is not used after this block, because append may move the buffer.
  char* out = text_.data_ + text_.size_;
  *out = '"';
  if (pos > 0) std::memcpy(out + 1, text.data(), pos);
  text_.size_ += pos + 1;
  if (pos == text.size()) {
    text_.data_[text_.size_++] = '"';
    return;
  }
  while (pos < text.size()) {
    std::size_t run = pos;
    while (run < text.size() && kPlainByte[static_cast<unsigned char>(text[run])]) ++run;
    append(text.substr(pos, run - pos));
    pos = run;
    if (pos >= text.size()) break;
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      std::size_t valid_prefix = 0;
      // A length of 0 means an ill-formed part: one U+FFFD replaces valid_prefix bytes, which has
      // to be at least 1 for the loop to advance.
      std::size_t length = utf8_sequence_length(text, pos, &valid_prefix);
      if (length > 0) {
        append(text.substr(pos, length));
        pos += length;
      } else {
        append(kReplacement);
        pos += valid_prefix;
      }
      continue;
    }
    switch (byte) {
      case '"': append("\\\""); break;
      case '\\': append("\\\\"); break;
      case '\b': append("\\b"); break;
      case '\f': append("\\f"); break;
      case '\n': append("\\n"); break;
      case '\r': append("\\r"); break;
      case '\t': append("\\t"); break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        append(std::string_view(escaped, sizeof escaped));
      }
    }
    ++pos;
  }
  append_char('"');
}

void JsonWriter::integer(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, value);
  raw(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, value);
  raw(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

std::string json_number_text(double value) {
  if (!std::isfinite(value)) return "null";
  char digits[64];
  char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, static_cast<std::size_t>(end - digits));
}

void JsonWriter::number(double value) {
  // The same rules as json_number_text, without building a string. The two must stay in step,
  // because scalar_text_size measures with the other one.
  if (!std::isfinite(value)) {
    raw("null");
    return;
  }
  char digits[64];
  char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonWriter::boolean(bool value) { raw(value ? "true" : "false"); }

void JsonWriter::null() { raw("null"); }

void JsonWriter::hex_string(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  before_value();
  // before_value has to run first, as it may write a comma and move the buffer; only then are the
  // exact room and the pointer taken.
  reserve(2 * bytes.size() + 2);
  char* out = text_.data_ + text_.size_;
  *out++ = '"';
  // Read as unsigned, since a negative char would index outside the digit table.
  for (unsigned char byte : bytes) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0f];
  }
  *out++ = '"';
  text_.size_ = static_cast<std::size_t>(out - text_.data_);
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  append(json);
}

template <class Value>
void JsonWriter::write_scalar(const Value& value) {
  using Type = nlohmann::detail::value_t;
  switch (value.type()) {
    case Type::string: string(value.template get_ref<const std::string&>()); return;
    case Type::boolean: boolean(value.template get<bool>()); return;
    case Type::number_integer: integer(value.template get<std::int64_t>()); return;
    case Type::number_unsigned: unsigned_integer(value.template get<std::uint64_t>()); return;
    case Type::number_float: number(value.template get<double>()); return;
    // Null comes here, and so does a kind without a JSON form, such as binary.
    default: null(); return;
  }
}

template <class Value>
void JsonWriter::write_tree(const Value& value) {
  using Type = nlohmann::detail::value_t;
  // Recurses once per nesting level, so the value's depth decides how much stack this takes.
  switch (value.type()) {
    case Type::object:
      begin_object();
      for (auto member = value.begin(); member != value.end(); ++member) {
        key(member.key());
        write_tree(member.value());
      }
      end_object();
      return;
    case Type::array:
      begin_array();
      for (const auto& element : value) write_tree(element);
      end_array();
      return;
    default: write_scalar(value); return;
  }
}

void JsonWriter::consume(Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto member = value.begin(); member != value.end(); ++member) {
        key(member.key());
        consume(member.value());
      }
      end_object();
      // Emptied first, the container is freed without the library's walk
      // over its (now null) members.
      value.get_ref<Json::object_t&>().clear();
      break;
    case Json::value_t::array:
      begin_array();
      for (Json& element : value) consume(element);
      end_array();
      value.get_ref<Json::array_t&>().clear();
      break;
    default:
      write_scalar(value);
      // Read before the assignment below destroys the string. Keys, numbers and container cells
      // are not counted.
      if (value.is_string()) released_bytes_ += value.get_ref<const std::string&>().capacity();
      break;
  }
  value = nullptr;
  // Freed heap memory is only reused, not given back, unless trimmed; the
  // text itself lives in pages of its own, so without this the tree's cells
  // would stay resident next to the text that replaced them.
  if (released_bytes_ >= kTrimAfterBytes) {
    malloc_trim(0);
    released_bytes_ = 0;
  }
}

void JsonWriter::value(const Json& value) { write_tree(value); }
void JsonWriter::value(const OrderedJson& value) { write_tree(value); }

std::size_t JsonWriter::placeholder(std::size_t width) {
  before_value();
  // An offset in the whole text, taken after any comma; fill expects exactly this number.
  const std::size_t offset = text_.size();
  reserve(width);
  std::memset(text_.data_ + text_.size_, ' ', width);
  text_.size_ += width;
  return offset;
}

void JsonWriter::fill(std::size_t offset, std::string_view json) {
  // The text before the array (the figures known only at the end) may be
  // filled in; what the stream has taken may not.
  const StreamedArray& streamed = text_.streamed_;
  // The comparison is strict because head counts the '[': a fill may end right before the bracket
  // but not cover it.
  const bool before_array = !streamed.begun || offset + json.size() < streamed.head;
  if (!before_array && reaches_streamed(offset)) {
    text_.streamed_.broken = true;
    return;
  }
  // The new text has to fit the placeholder's width, as nothing here stops it from overwriting
  // what follows.
  std::memcpy(text_.data_ + held_at(offset), json.data(), json.size());
}

void JsonWriter::fill_closing(std::size_t offset, std::size_t width, std::string_view json) {
  fill(offset, json);
  // Closing the gap shifts what follows, which would falsify the bracket offsets of open
  // containers and the offsets a stream was given.
  if (text_.streamed_.begun || !opens_.empty() || json.size() >= width) return;
  const std::size_t room_end = offset + width;
  const std::size_t unused = width - json.size();
  // With offset 10, width 20 and 3 bytes of text, the bytes from 30 on move to 13 and the text
  // shrinks by 17. Marks and placeholders past the room are no longer valid afterwards.
  std::memmove(text_.data_ + room_end - unused, text_.data_ + room_end, text_.size_ - room_end);
  text_.size_ -= unused;
}

JsonWriter::Mark JsonWriter::mark() const {
  return {text_.size(), !needs_comma_.empty() && needs_comma_.back()};
}

void JsonWriter::rewind(const Mark& mark) {
  if (reaches_streamed(mark.size)) {
    text_.streamed_.broken = true;
    return;
  }
  // A part may have gone out since the mark: marked at 5100, then 5000 bytes dropped with head
  // 100, the text is cut at 100, right after the '['.
  text_.size_ = held_at(mark.size);
  // Only the innermost flag is restored, so the containers open now must be those that were open
  // at the mark.
  if (!needs_comma_.empty()) needs_comma_.back() = mark.needs_comma;
}

// Leaves the writer ready for a new text, which is streamed only if stream_as_reply is called
// again.
JsonText JsonWriter::take() {
  needs_comma_.clear();
  opens_.clear();
  after_key_ = false;
  stream_ = nullptr;
  stream_check_at_ = SIZE_MAX;
  stream_depth_ = 0;
  return std::move(text_);
}

namespace {
thread_local ReplyStream* t_reply_stream = nullptr;
}  // namespace

ReplyStream* current_reply_stream() { return t_reply_stream; }

// Scopes nest and must end in reverse order on the same thread. Installing null hides an outer
// stream from the calls inside.
ScopedReplyStream::ScopedReplyStream(ReplyStream* stream) : previous_(t_reply_stream) { t_reply_stream = stream; }

ScopedReplyStream::~ScopedReplyStream() { t_reply_stream = previous_; }

namespace {

std::size_t digits_of(std::uint64_t value) {
  // Starts at one so that 0 counts as one digit.
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

std::size_t scalar_text_size(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return json_string_size(value.get_ref<const std::string&>());
    case Json::value_t::boolean: return value.get<bool>() ? 4 : 5;
    case Json::value_t::number_integer: {
      std::int64_t number = value.get<std::int64_t>();
      if (number >= 0) return digits_of(static_cast<std::uint64_t>(number));
      // Negated as unsigned, because the lowest int64 has no positive counterpart; it gives 1 + 19
      // = 20, and -5 gives 2.
      return 1 + digits_of(0 - static_cast<std::uint64_t>(number));
    }
    case Json::value_t::number_unsigned: return digits_of(value.get<std::uint64_t>());
    case Json::value_t::number_float: return json_number_text(value.get<double>()).size();
    default: return 4;
  }
}

}  // namespace

// Follows string() case by case, so a change to the escaping has to be made in both. A letter, a
// newline and the byte 0x01 give 2 + 1 + 2 + 6 = 11.
std::size_t json_string_size(std::string_view text) {
  std::size_t size = 2;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (kPlainByte[byte]) {
      ++size;
      ++pos;
      continue;
    }
    if (byte >= 0x80) {
      std::size_t valid_prefix = 0;
      std::size_t length = utf8_sequence_length(text, pos, &valid_prefix);
      size += length > 0 ? length : sizeof kReplacement - 1;
      pos += length > 0 ? length : valid_prefix;
      continue;
    }
    bool short_escape = byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' ||
                        byte == '\r' || byte == '\t';
    size += short_escape ? 2 : 6;
    ++pos;
  }
  return size;
}

std::size_t json_text_size(const Json& value) {
  if (!value.is_structured()) return scalar_text_size(value);
  // Brackets, and a comma between elements; an object's keys add a colon.
  std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
  if (value.is_object()) {
    for (auto member = value.begin(); member != value.end(); ++member) {
      // For {"a":[1,2]} the braces give 2, the key 3, the colon 1 and the list 2 + 1 + 2 = 5,
      // which makes 11.
      size += json_string_size(member.key()) + 1 + json_text_size(member.value());
    }
  } else {
    for (const Json& element : value) size += json_text_size(element);
  }
  return size;
}

}  // namespace qb
