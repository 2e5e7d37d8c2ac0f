// The byte classes the dump reader, its rewrite for SQLite and the import
// share. A dump is bytes, never decoded, so only ASCII counts as blank or as
// part of a word.
#pragma once

#include <string>
#include <string_view>

namespace qb {

inline bool is_blank_byte(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f';
}

inline bool is_word_byte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '_';
}

// The text without blank bytes at either end.
inline std::string_view trim_blank(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && is_blank_byte(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && is_blank_byte(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Frees the text's buffer. Assigning an empty string would not: the
// library copies a short text into the buffer it already has.
inline void release_text(std::string& text) { std::string().swap(text); }

}  // namespace qb
