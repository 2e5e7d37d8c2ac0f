// Every action goes through the dispatcher's one order, whichever road its
// reply takes (the envelope, or the text the transport sends): the
// connection lock is taken once per request, the Edit-Mode flag gates the
// writes and both roads answer alike.
//
// To count how often the connection lock is taken, this executable defines
// pthread_mutex_lock itself: std::mutex locks through it, so every lock of
// the program's code linked in here passes this counter on its way to the C
// library's own function. Nothing of it reaches the program.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "handlers/dispatch.h"
#include "support/actions_fixture.h"

namespace {

using LockFunction = int (*)(pthread_mutex_t*);

std::atomic<const void*> g_watched_mutex{nullptr};
std::atomic<int> g_watched_locks{0};

LockFunction c_library_lock() {
  static std::atomic<LockFunction> found{nullptr};
  LockFunction lock = found.load();
  if (!lock) {
    lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    found.store(lock);
  }
  return lock;
}

}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (mutex == g_watched_mutex.load(std::memory_order_relaxed)) g_watched_locks.fetch_add(1);
  return c_library_lock()(mutex);
}

namespace qb {
namespace {

// Counts the locks of one mutex for the life of the object.
class LockCounter {
 public:
  explicit LockCounter(std::mutex& mutex) {
    g_watched_locks = 0;
    g_watched_mutex = mutex.native_handle();
  }
  ~LockCounter() { g_watched_mutex = nullptr; }
  LockCounter(const LockCounter&) = delete;
  LockCounter& operator=(const LockCounter&) = delete;

  int taken() const { return g_watched_locks.load(); }
};

// One request and how often it takes the connection lock: once for every
// action that uses the connection; the settings actions take the store lock
// only, except that switching Edit-Mode on asks whether the connection is
// Elasticsearch.
struct Request {
  const char* name;
  Json params;
  int connection_locks;
};

// The reply of a request on either road, as one JSON value: the envelope,
// or the rejection's text.
Json answer_of(const Result<Json>& envelope) { return envelope ? *envelope : Json(envelope.error()); }
Json answer_of(const Result<JsonText>& text) { return text ? Json::parse(text->view()) : Json(text.error()); }

// The data of a reply without its timing, which differs between two runs.
Json timeless(Json answer) {
  if (answer.is_object() && answer.contains("data") && answer["data"].is_object()) answer["data"].erase("elapsed_ms");
  return answer;
}

class DispatchOrder : public testing::ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // The custom provider has no base URL by default, so the chat answers
    // without asking anyone.
    state_->store.ai.active_provider = "custom";
  }

  void fill() {
    exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    exec("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  }

  // Every action of the table, with parameters it accepts on the fixture.
  static std::vector<Request> every_action() {
    const std::string chat = R"([{"role":"user","content":"How many rows?"}])";
    return {
        {"tables_list", Json::object(), 1},
        {"table_structure", {{"table", "t"}}, 1},
        {"table_browse", {{"table", "t"}}, 1},
        {"table_browse", {{"table", "t"}, {"order_by", "name"}}, 1},
        {"table_browse", {{"table", "t"}, {"search", "a"}}, 1},
        {"table_browse", Json::object(), 1},
        {"sql_run", {{"sql", "SELECT name FROM t"}}, 1},
        {"sql_export", {{"sql", "SELECT name FROM t"}}, 1},
        {"sql_export", {{"sql", std::string(20001, ' ')}}, 1},
        {"cell_update", {{"table", "t"}, {"column", "name"}, {"value", "c"}, {"pk", R"({"id": 2})"}}, 1},
        {"column_values", {{"table", "t"}, {"column", "name"}}, 1},
        {"edit_mode_set", {{"enabled", 0}}, 0},
        {"edit_mode_set", {{"enabled", 1}, {"confirm", "no"}}, 1},
        {"saved_list", Json::object(), 0},
        {"saved_save", {{"title", "q"}, {"sql", "SELECT 1"}}, 0},
        {"saved_delete", {{"id", "none"}}, 0},
        {"ai_chat", {{"messages", chat}}, 1},
        {"table_export", {{"table", "t"}}, 1},
        {"table_export", {{"table", "no_such_table"}}, 1},
        {"table_import", {{"table", "t"}, {"columns", R"(["name"])"}, {"rows", R"([["d"]])"}}, 1},
        {"tour_dismiss", Json::object(), 0},
        {"no_such_action", Json::object(), 0},
    };
  }

  Json params_of(const Request& request) {
    Json params = request.params;
    params["sub_action"] = request.name;
    return params;
  }
};

TEST_F(DispatchOrder, EveryActionTakesTheConnectionLockOncePerRequest) {
  for (bool connected : {false, true}) {
    if (connected) {
      connect_sqlite(db_path_);
      fill();
    }
    for (bool edit_mode : {false, true}) {
      for (const Request& request : every_action()) {
        SCOPED_TRACE(std::string(request.name) + " " + request.params.dump().substr(0, 80) +
                     (connected ? " connected" : " without a connection") + (edit_mode ? " in Edit-Mode" : ""));
        const Json params = params_of(request);
        {
          set_edit_mode(edit_mode);
          LockCounter counter(state_->connection_mutex);
          (void)dispatch_action(*state_, params);
          EXPECT_EQ(counter.taken(), request.connection_locks) << "as an envelope";
        }
        {
          // Switching Edit-Mode off is one of the requests.
          set_edit_mode(edit_mode);
          LockCounter counter(state_->connection_mutex);
          (void)dispatch_action_text(*state_, params);
          EXPECT_EQ(counter.taken(), request.connection_locks) << "as text";
        }
      }
    }
  }
}

TEST_F(DispatchOrder, BothRoadsAnswerAlike) {
  for (bool connected : {false, true}) {
    if (connected) {
      connect_sqlite(db_path_);
      fill();
    }
    // Edit-Mode stays off, so that no request changes what the next one sees.
    set_edit_mode(false);
    for (const Request& request : every_action()) {
      if (request.name == std::string("saved_save") || request.name == std::string("tour_dismiss")) continue;
      SCOPED_TRACE(std::string(request.name) + " " + request.params.dump().substr(0, 80) +
                   (connected ? " connected" : " without a connection"));
      const Json params = params_of(request);
      EXPECT_EQ(timeless(answer_of(dispatch_action_text(*state_, params))),
                timeless(answer_of(dispatch_action(*state_, params))));
    }
  }
}

TEST_F(DispatchOrder, EditModeOffRefusesWritesOnBothRoads) {
  connect_sqlite(db_path_);
  fill();
  set_edit_mode(false);
  const Json refused = json_error("Edit-Mode is off.");
  const Request writes[] = {
      {"cell_update", {{"table", "t"}, {"column", "name"}, {"value", "c"}, {"pk", R"({"id": 2})"}}, 1},
      {"table_import", {{"table", "t"}, {"columns", R"(["name"])"}, {"rows", R"([["d"]])"}}, 1},
  };
  for (const Request& write : writes) {
    SCOPED_TRACE(write.name);
    EXPECT_EQ(answer_of(dispatch_action(*state_, params_of(write))), refused);
    EXPECT_EQ(answer_of(dispatch_action_text(*state_, params_of(write))), refused);
  }
  // A written statement is refused by the guard on both roads alike.
  const Json insert = {{"sub_action", "sql_run"}, {"sql", "INSERT INTO t (name) VALUES ('e')"}};
  Json built = answer_of(dispatch_action(*state_, insert));
  EXPECT_EQ(built["success"], false);
  EXPECT_EQ(answer_of(dispatch_action_text(*state_, insert)), built);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), 2);
  EXPECT_EQ(scalar("SELECT name FROM t WHERE id = 2"), "b");
}

}  // namespace
}  // namespace qb
