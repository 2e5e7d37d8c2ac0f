/*
 * Checks a JSON value's nesting against a limit, keeping the containers still to visit on a heap
 * vector instead of the call stack.
 */
#include "common/json_depth.h"

#include <utility>
#include <vector>

namespace qb {

bool json_nests_deeper_than(const Json& value, std::size_t limit) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [current, depth] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    // With limit 1, [[1]] stops here: the inner list was pushed at depth 2.
    if (depth > limit) return true;
    for (const Json& member : *current) pending.emplace_back(&member, depth + 1);
  }
  return false;
}

}  // namespace qb
