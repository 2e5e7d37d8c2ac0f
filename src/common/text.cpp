#include "common/text.h"

#include <glib.h>
#include <uuid/uuid.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace qb {
namespace {

// Decodes the character at text[pos]; returns its length in bytes (1 for an
// invalid byte) and stores the code point or -1.
std::size_t decode_at(std::string_view text, std::size_t pos, gunichar* out) {
  const char* start = text.data() + pos;
  gunichar ch = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - pos));
  if (ch == static_cast<gunichar>(-1) || ch == static_cast<gunichar>(-2)) {
    *out = static_cast<gunichar>(-1);
    return 1;
  }
  *out = ch;
  return static_cast<std::size_t>(g_utf8_next_char(start) - start);
}

// True when every byte is ASCII other than NUL, checked eight bytes at a
// time: the common case of database texts, which needs no further check.
bool is_plain_ascii(std::string_view bytes) {
  constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t pos = 0;
  for (; pos + 8 <= bytes.size(); pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + pos, sizeof word);
    // A byte of 0x80 or more, or a zero byte, sets its high bit here.
    if (((word | ((word - kLowBits) & ~word)) & kHighBits) != 0) return false;
  }
  for (; pos < bytes.size(); ++pos) {
    unsigned char byte = static_cast<unsigned char>(bytes[pos]);
    if (byte == 0 || byte >= 0x80) return false;
  }
  return true;
}

// The Unicode White_Space property. GLib's g_unichar_isspace leaves out the
// line tabulation U+000B and the next-line control U+0085, so both are added.
bool is_unicode_space(gunichar ch) {
  if (ch == static_cast<gunichar>(-1)) return false;
  return ch == 0x0B || ch == 0x85 || g_unichar_isspace(ch);
}

}  // namespace

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    gunichar ch;
    std::size_t len = decode_at(text, begin, &ch);
    if (!is_unicode_space(ch)) break;
    begin += len;
  }
  std::size_t end = begin;
  std::size_t last_non_space_end = begin;
  while (end < text.size()) {
    gunichar ch;
    std::size_t len = decode_at(text, end, &ch);
    end += len;
    if (!is_unicode_space(ch)) last_non_space_end = end;
  }
  return std::string(text.substr(begin, last_non_space_end - begin));
}

// Stops at the first character that is not a space, so that a long text
// (a whole reply body) is neither walked to its end nor copied.
bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    gunichar ch;
    pos += decode_at(text, pos, &ch);
    if (!is_unicode_space(ch)) return false;
  }
  return true;
}

bool holds_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    gunichar ch;
    pos += decode_at(text, pos, &ch);
    if (is_unicode_space(ch)) return true;
  }
  return false;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    gunichar ch;
    pos += decode_at(text, pos, &ch);
  }
  return count;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < max_chars; ++count) {
    gunichar ch;
    pos += decode_at(text, pos, &ch);
  }
  return std::string(text.substr(0, pos));
}

std::string truncate_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    gunichar ch;
    std::size_t len = decode_at(text, pos, &ch);
    if (pos + len > max_bytes) break;
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  // Character by character from the Unicode tables: g_utf8_strdown follows
  // the process locale (a Turkish desktop would turn "SQLITE" into "sqlıte").
  std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (const char* pos = valid.data(); pos < valid.data() + valid.size(); pos = g_utf8_next_char(pos)) {
    char encoded[6];
    gint length = g_unichar_to_utf8(g_unichar_tolower(g_utf8_get_char(pos)), encoded);
    out.append(encoded, static_cast<std::size_t>(length));
  }
  return out;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t* valid_prefix) {
  auto byte_at = [&](std::size_t offset) -> int {
    return pos + offset < text.size() ? static_cast<unsigned char>(text[pos + offset]) : -1;
  };
  int lead = byte_at(0);
  std::size_t length = 0;
  int second_low = 0x80, second_high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    *valid_prefix = 1;
    return 0;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    int byte = byte_at(offset);
    int low = offset == 1 ? second_low : 0x80;
    int high = offset == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) {
      *valid_prefix = offset;
      return 0;
    }
  }
  return length;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_plain_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t valid_prefix = 0;
    std::size_t length = utf8_sequence_length(bytes, pos, &valid_prefix);
    if (length > 0) {
      out.append(bytes.substr(pos, length));
      pos += length;
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD
      pos += valid_prefix;
    }
  }
  return out;
}

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool holds_control_character(std::string_view text) {
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && index + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[index + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace qb
