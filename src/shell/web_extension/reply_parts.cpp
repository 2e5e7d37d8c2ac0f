#include "reply_parts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qb {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// One open object or array of the pass.
struct OpenContainer {
  bool array = false;
  std::size_t open = 0;
  // Arrays: the index of the element being read. Objects: the key of the
  // member being read (quotes included) and whether a key comes next.
  std::size_t index = 0;
  std::string_view key;
  bool expect_key = false;
  // Arrays: where the current part began, and the parts cut so far.
  std::size_t part_begin = 0;
  std::vector<std::size_t> starts;
};

// The offset of the quote that closes the string opened at `open`. A quote
// after an odd run of backslashes is escaped; every backslash in a JSON
// string begins an escape pair, so counting back is enough.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t from = open + 1;
  while (from < text.size()) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (!found) return kNone;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > open + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
  return kNone;
}

// The way from the top to the innermost open container, as a JSON array.
std::string path_of(const std::vector<OpenContainer>& stack, std::size_t depth) {
  std::string path = "[";
  for (std::size_t level = 0; level < depth; ++level) {
    if (level > 0) path += ',';
    const OpenContainer& container = stack[level];
    if (container.array) {
      path += std::to_string(container.index);
    } else {
      path += container.key;
    }
  }
  path += ']';
  return path;
}

}  // namespace

std::string_view ReplyParts::part(std::string_view text, std::size_t index) const {
  const std::size_t begin = index == 0 ? open + 1 : starts[index - 1];
  const std::size_t end = index == starts.size() ? close : starts[index] - 1;
  return text.substr(begin, end - begin);
}

namespace {

// One pass over the text up to `stop` (or its end), keeping the stack of
// open containers. `on_close(stack, at)` is called for each ']' or '}' at
// `at` before its container is popped. False when the text is not
// well-formed as far as the pass went.
template <class OnClose>
bool scan_containers(std::string_view text, std::size_t stop, std::size_t part_bytes,
                     std::vector<OpenContainer>& stack, OnClose on_close) {
  const std::size_t end = std::min(stop, text.size());
  for (std::size_t at = 0; at < end; ++at) {
    switch (text[at]) {
      case '"': {
        const std::size_t closing_quote = string_end(text, at);
        // A string that runs past `stop` holds it: no container opens there.
        if (closing_quote == kNone || closing_quote >= end) return false;
        if (!stack.empty() && !stack.back().array && stack.back().expect_key) {
          stack.back().key = text.substr(at, closing_quote + 1 - at);
          stack.back().expect_key = false;
        }
        at = closing_quote;
        break;
      }
      case '[':
      case '{': {
        OpenContainer container;
        container.array = text[at] == '[';
        container.open = at;
        container.expect_key = !container.array;
        container.part_begin = at + 1;
        stack.push_back(std::move(container));
        break;
      }
      case ']':
      case '}': {
        if (stack.empty() || stack.back().array != (text[at] == ']')) return false;
        on_close(stack, at);
        stack.pop_back();
        break;
      }
      case ',': {
        if (stack.empty()) return false;
        OpenContainer& container = stack.back();
        if (!container.array) {
          container.expect_key = true;
          break;
        }
        ++container.index;
        if (at - container.part_begin >= part_bytes) {
          container.starts.push_back(at + 1);
          container.part_begin = at + 1;
        }
        break;
      }
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<ReplyParts> split_reply(std::string_view text, std::size_t part_bytes, std::size_t min_array_bytes) {
  std::vector<OpenContainer> stack;
  std::optional<ReplyParts> best;
  auto keep_longest = [&](std::vector<OpenContainer>& open, std::size_t at) {
    OpenContainer& closing = open.back();
    const std::size_t body = at - closing.open - 1;
    if (closing.array && body >= min_array_bytes && (!best || body > best->close - best->open - 1)) {
      best = ReplyParts{closing.open, at, std::move(closing.starts), path_of(open, open.size() - 1)};
    }
  };
  if (!scan_containers(text, kNone, part_bytes, stack, keep_longest) || !stack.empty()) return std::nullopt;
  return best;
}

std::optional<std::string> path_to_array(std::string_view text, std::size_t open) {
  if (open >= text.size() || text[open] != '[') return std::nullopt;
  std::vector<OpenContainer> stack;
  auto nothing = [](std::vector<OpenContainer>&, std::size_t) {};
  if (!scan_containers(text, open, kNone, stack, nothing)) return std::nullopt;
  // The array is a value where a value may stand: not where a key is due.
  if (!stack.empty() && !stack.back().array && stack.back().expect_key) return std::nullopt;
  return path_of(stack, stack.size());
}

namespace {

// The offset of the first byte outside ASCII, or the text's size.
std::size_t first_non_ascii(std::string_view text) {
  std::size_t at = 0;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (word & kHighBits) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

// The code point of the UTF-8 sequence at `at`, and its length; 0 when the
// bytes there are not one well-formed sequence.
std::size_t read_code_point(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (lead >= 0xF5) length = 0;
  if (length == 0 || at + length > text.size()) return 0;
  code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

void append_escape(std::string& into, char32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                          kHex[unit & 15]};
  into.append(escape, 6);
}

}  // namespace

std::string_view ascii_json(std::string_view text, std::string& escaped) {
  std::size_t at = first_non_ascii(text);
  if (at == text.size()) return text;
  escaped.clear();
  // Room for a few escapes; a text with many grows as it needs.
  escaped.reserve(text.size() + text.size() / 64 + 64);
  escaped.append(text.substr(0, at));
  while (at < text.size()) {
    char32_t code = 0;
    const std::size_t length = read_code_point(text, at, code);
    if (length == 0) return text;
    if (code >= 0x10000) {
      append_escape(escaped, 0xD800 + ((code - 0x10000) >> 10));
      append_escape(escaped, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      append_escape(escaped, code);
    }
    at += length;
    const std::size_t next = at + first_non_ascii(text.substr(at));
    escaped.append(text.substr(at, next - at));
    at = next;
  }
  return escaped;
}

}  // namespace qb
