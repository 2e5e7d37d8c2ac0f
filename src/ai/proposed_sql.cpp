#include "ai/proposed_sql.h"

#include <glib.h>

#include <array>

#include "common/text.h"

namespace qb {
namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kTaggedFence = "```sql";
// Only read statements are taken from a block without the sql tag, so that
// a block of JSON or prose is not run as SQL.
constexpr std::array<std::string_view, 4> kUntaggedFirstWords = {"SELECT", "WITH", "SHOW", "PRAGMA"};

bool is_ascii_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

std::string unicode_upper(const std::string& text) {
  std::string valid = to_valid_utf8(text);
  gchar* upper = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
  std::string result(upper);
  g_free(upper);
  return result;
}

bool starts_like_read_statement(const std::string& candidate) {
  std::string upper = unicode_upper(candidate);
  for (std::string_view word : kUntaggedFirstWords) {
    if (upper.compare(0, word.size(), word) == 0) return true;
  }
  return false;
}

std::string untagged_block_sql(std::string_view answer) {
  std::size_t fence = answer.find(kFence);
  if (fence == std::string_view::npos) return {};
  std::size_t start = fence + kFence.size();
  while (start < answer.size() && is_ascii_letter(answer[start])) ++start;
  while (start < answer.size() && answer[start] == '\n') ++start;
  std::size_t end = answer.find(kFence, start);
  if (end == std::string_view::npos) return {};
  std::string candidate = trim(answer.substr(start, end - start));
  return starts_like_read_statement(candidate) ? candidate : std::string();
}

}  // namespace

std::string extract_proposed_sql(std::string_view answer) {
  std::size_t tagged = answer.find(kTaggedFence);
  if (tagged != std::string_view::npos) {
    std::size_t start = tagged + kTaggedFence.size();
    std::size_t end = answer.find(kFence, start);
    // A tagged block is taken as written, even when it is empty or would
    // write: the read-only run refuses what it must.
    if (end != std::string_view::npos) return trim(answer.substr(start, end - start));
  }
  return untagged_block_sql(answer);
}

std::string strip_code_fences(std::string_view answer) {
  std::string text(answer);
  while (true) {
    std::size_t open = text.find(kFence);
    if (open == std::string::npos) break;
    std::size_t close = text.find(kFence, open + kFence.size());
    if (close == std::string::npos) break;
    text.erase(open, close + kFence.size() - open);
  }
  return trim(text);
}

}  // namespace qb
