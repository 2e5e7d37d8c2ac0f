/*
 * Gives a snapshot of the Edit-Mode flag that may be outdated once returned.
 */
#include "handlers/read_only.h"

#include <mutex>

namespace qb {

bool edit_mode_is_on(AppState& state) {
  std::lock_guard lock(state.store_mutex);
  return state.store.edit_mode;
}

}  // namespace qb
