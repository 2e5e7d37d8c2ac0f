#include "reply_parts.h"

#include <algorithm>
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

}  // namespace qb
