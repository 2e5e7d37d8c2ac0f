// Text helpers shared by the host: Unicode-aware trimming and length limits,
// letter-case changes and the UUID and clock sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// Removes Unicode white space at both ends.
std::string trim(std::string_view text);
// True when the text is empty after trimming.
bool is_blank(std::string_view text);

// Number of Unicode scalar values in UTF-8 text (invalid bytes count as one).
std::size_t char_count(std::string_view text);
// The first max_chars characters of the text.
std::string truncate_chars(std::string_view text, std::size_t max_chars);
// At most max_bytes bytes, cut back to a character boundary.
std::string truncate_bytes(std::string_view text, std::size_t max_bytes);

std::string ascii_lower(std::string_view text);
// Unicode lower-casing.
std::string unicode_lower(std::string_view text);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// The length of the well-formed UTF-8 sequence at text[pos], or 0 with
// `valid_prefix` set to how many of its bytes could still begin one, so that
// each maximal ill-formed subpart becomes one replacement character.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t* valid_prefix);

// True when the text holds a control character: C0, DEL or, in UTF-8, C1.
bool holds_control_character(std::string_view text);
// True when the text holds Unicode white space anywhere.
bool holds_white_space(std::string_view text);

// A new UUID version 4 in its 36-character hyphenated lower-case form.
std::string uuid_v4();
// The current UTC time in whole Unix seconds.
std::int64_t unix_now();

}  // namespace qb
