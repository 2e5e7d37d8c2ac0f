// The action dispatcher behind the quillbox_ajax transport: selects the
// action named by `sub_action`, reads its parameters and answers with a
// reply envelope {success, data}.
#pragma once

#include "common/json.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "handlers/params.h"
#include "state/app_state.h"

namespace qb {

// The failure envelope's text of an action that ran out of memory.
inline constexpr const char* kOutOfMemory =
    "There was not enough memory to finish this action, so it was stopped. Ask for fewer rows, or leave out the "
    "largest columns.";

// An envelope, or the text with which the host command is rejected. An
// action whose allocation fails answers kOutOfMemory instead of ending the
// host.
Result<Json> dispatch_action(AppState& state, const Json& params);
// The same envelope as the JSON text the transport sends. An action whose
// row of the action table says so writes it while its rows are read; every
// other envelope is written by the reply writer. Both entry points take an
// action through the same order and the same locks.
Result<JsonText> dispatch_action_text(AppState& state, const Json& params);

}  // namespace qb
