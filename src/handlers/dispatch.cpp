#include "handlers/dispatch.h"

namespace qb {

Result<Json> dispatch_action(AppState&, const Json&) {
  return fail("Not connected. Open Connect and choose a database.");
}

}  // namespace qb
