// A large reply read in parts. JSON.parse of a reply's whole text holds the
// text and the value it makes at the same time, twice the reply. Most of a
// large reply is one long array (the rows, the exported values), so the reply
// is handed to the page as its skeleton (the text with that array left empty)
// followed by the array's elements, a few megabytes at a time: each part's
// text can go as soon as it is read, and the memory file it came from with it.
//
// Nothing here knows the reply's keys: the array is the one whose elements
// take the most room, found by one pass over the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct ReplyParts {
  // Offsets of the array's '[' and of its ']'.
  std::size_t open = 0;
  std::size_t close = 0;
  // Where each part after the first begins: the offset just after the comma
  // that ends the part before.
  std::vector<std::size_t> starts;
  // The way from the reply's top to the array, as a JSON array of object
  // keys (each as the reply writes it) and array indexes.
  std::string path;

  std::size_t part_count() const { return starts.size() + 1; }
  // The elements of part `index`, as they stand in the text, without the
  // commas around them.
  std::string_view part(std::string_view text, std::size_t index) const;
  // The reply with the array empty, as two pieces: before and after.
  std::string_view skeleton_head(std::string_view text) const { return text.substr(0, open + 1); }
  std::string_view skeleton_tail(std::string_view text) const { return text.substr(close); }
};

// The reply's longest array, cut at element boundaries into parts of about
// `part_bytes` (a single element longer than that is a part of its own);
// nothing when no array's elements reach `min_array_bytes` or the text is
// not well-formed JSON.
std::optional<ReplyParts> split_reply(std::string_view text, std::size_t part_bytes, std::size_t min_array_bytes);

// The way from the top of `text` to the array that opens at offset `open`,
// in the form of ReplyParts::path; nothing when no array opens there or the
// text before it is not well-formed JSON. For a reply read as it was
// written, whose array's place is known before its skeleton is.
std::optional<std::string> path_to_array(std::string_view text, std::size_t open);

// The page's engine reads a text holding any character outside ASCII into a
// string of 16-bit characters, and its JSON reader then makes every string
// of that text 16-bit too: one emoji in a part of thousands of values
// doubles what all of them take and the time to make them. This gives the
// same JSON with every character outside ASCII written as a \u escape (a
// surrogate pair past U+FFFF), which the engine reads as 8-bit text; a
// value's string is 16-bit then only when it holds a character past U+00FF.
// Outside a string no such character can stand in JSON. Answers `text`
// itself when it is all ASCII or not valid UTF-8 (left as it came), else the
// escaped copy, written into `escaped`.
std::string_view ascii_json(std::string_view text, std::string& escaped);

}  // namespace qb
