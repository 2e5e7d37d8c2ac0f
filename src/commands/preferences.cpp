/*
 * Reads and stores the theme and the locale, two text fields of the shared store. A setter first
 * normalises the choice, then writes and saves it under the store lock, and answers from its own
 * normalised copy. A choice that is not allowed is refused before the store is touched. The
 * helpers take a pointer to the store's field, so both preferences share one locked path.
 */
#include "commands/preferences.h"

#include <mutex>

#include "common/text.h"

namespace qb {
namespace {

constexpr std::size_t kMaxLocaleChars = 12;

OrderedJson preference_reply(const std::string& stored, const char* when_empty) {
  return OrderedJson{{"preference", is_blank(stored) ? std::string(when_empty) : stored}};
}

bool is_locale_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Stores one preference and rewrites config.json under the store lock. A
// failed save keeps the new value in memory; the next good save writes it.
Status store_preference(AppState& state, std::string AppStore::*field, const std::string& value) {
  std::lock_guard lock(state.store_mutex);
  state.store.*field = value;
  return save_store(state.store);
}

std::string copy_preference(AppState& state, std::string AppStore::*field) {
  std::lock_guard lock(state.store_mutex);
  return state.store.*field;
}

}  // namespace

// An empty result and no result differ: " Auto " gives the empty text, which is stored, " Dark "
// gives "dark", and "blue" gives no value, which theme_set turns into an error.
std::optional<std::string> normalize_theme(const std::string& theme) {
  const std::string word = ascii_lower(trim(theme));
  if (word.empty() || word == "auto" || word == "system") return std::string();
  if (word == "light" || word == "dark") return word;
  return std::nullopt;
}

// Case is kept, so "pt_BR" is stored as written, while "pt-BR" is refused for its hyphen. The
// limit counts bytes after trimming, which equals characters for any text that passes the ASCII
// check.
std::optional<std::string> normalize_locale(const std::string& locale) {
  const std::string word = trim(locale);
  if (word.empty() || ascii_lower(word) == "auto") return std::string();
  if (word.size() > kMaxLocaleChars) return std::nullopt;
  for (char c : word) {
    if (!is_locale_char(c)) return std::nullopt;
  }
  return word;
}

OrderedJson theme_get(AppState& state) { return preference_reply(copy_preference(state, &AppStore::theme), "system"); }

OrderedJson locale_get(AppState& state) { return preference_reply(copy_preference(state, &AppStore::locale), "auto"); }

Result<OrderedJson> theme_set(AppState& state, const std::string& theme) {
  auto stored = normalize_theme(theme);
  if (!stored) return fail("Invalid theme.");
  QB_TRY_STATUS(store_preference(state, &AppStore::theme, *stored));
  return preference_reply(*stored, "system");
}

Result<OrderedJson> locale_set(AppState& state, const std::string& locale) {
  auto stored = normalize_locale(locale);
  if (!stored) return fail("Invalid locale.");
  QB_TRY_STATUS(store_preference(state, &AppStore::locale, *stored));
  return preference_reply(*stored, "auto");
}

}  // namespace qb
