// Reading an AI provider's answer: the one SQL statement it proposes (from a
// fenced code block) and the text the user sees (the answer without any
// fenced block). Both are pure text functions that never fail.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// The statement of the first ```sql block; failing that, the first fenced
// block when it starts like a read statement (SELECT, WITH, SHOW, PRAGMA).
// The empty text when the answer proposes nothing.
std::string extract_proposed_sql(std::string_view answer);

// The answer with every complete pair of fences and the text between them
// removed, trimmed. An unpaired fence and what follows it stay visible.
std::string strip_code_fences(std::string_view answer);

}  // namespace qb
