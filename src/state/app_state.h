// The one shared state every host command works on: the loaded settings and
// the optional active database connection, each behind its own plain mutex,
// and the stop switch of the running command. When both mutexes are needed,
// lock `connection` first and `store` second.
#pragma once

#include <memory>
#include <mutex>

#include "common/command_stop.h"
#include "common/result.h"
#include "db/connection.h"
#include "settings/store.h"

namespace qb {

struct AppState {
  std::mutex store_mutex;
  AppStore store;
  std::mutex connection_mutex;
  std::unique_ptr<DbConnection> connection;
  // The stop switch of the command that runs; asked from any thread.
  CommandStop command_stop;
};

// Loads config.json into a new state; fails with the load error's text.
Result<std::unique_ptr<AppState>> app_state_new();

}  // namespace qb
