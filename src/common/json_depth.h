// How deeply lists and objects nest inside a JSON value. The JSON reader
// and the value's destructor need no stack for nesting, but copying a value
// or writing it out does: a value nested hundreds of thousands of levels
// deep, sent by a hostile caller, would exhaust the stack there.
#pragma once

#include <cstddef>

#include "common/json.h"

namespace qb {

// True when lists and objects inside `value` nest more than `limit` levels
// deep (a list of plain values is one level). Walks the value without
// recursion.
bool json_nests_deeper_than(const Json& value, std::size_t limit);

}  // namespace qb
