// The connection commands: reading the configuration, connecting to SQLite
// files, saved profiles with their passwords in the credential store, the
// status record and the rule that a failed connect keeps the old connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "commands/connection_commands.h"
#include "settings/credential_store.h"
#include "settings/store.h"
#include "support/actions_fixture.h"

namespace qb {
namespace {

using ConnectionCommandsTest = testing::ActionsTest;

// Exercises the connection commands directly on an application state, without the command channel
// in between. A connect reads a configuration, checks it, opens the database, optionally saves a
// profile and only then replaces the active connection, so the tests compare the connection
// pointer, the stored profiles and the status before and after. Profiles live in the settings
// store and their passwords in the keyring under "conn-" plus the id, which is why both places are
// checked after a save or delete. A silent loopback server shows whether a refused connect reached
// the network.
std::vector<std::string> keys_of(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Fields that are not set here keep their defaults. An empty id asks a saving connect to make a
// new one.
ConnectionConfig sqlite_config(const std::string& path, const std::string& id = "", const std::string& password = "") {
  ConnectionConfig config;
  config.id = id;
  config.engine = "sqlite";
  config.path = path;
  config.password = password;
  return config;
}

TEST(ConnectionConfigReader, ObjectArrayAndErrors) {
  // The unknown key "extra" is ignored, and the absent user becomes an empty text.
  auto object = connection_config_from_json(Json::parse(
      R"({"engine":"sqlite","path":"/tmp/a.db","port":5432,"host":"h","extra":true,"name":"n"})"));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object->engine, "sqlite");
  EXPECT_EQ(object->path, "/tmp/a.db");
  EXPECT_EQ(object->port, 5432);
  EXPECT_EQ(object->name, "n");
  EXPECT_EQ(object->user, "");

  // A list is read by position: id, name, engine, host, port and so on. It may stop early once the
  // engine is given, and the remaining fields take their defaults.
  auto array = connection_config_from_json(Json::parse(R"(["id1", "name", "mysql", "host", 3306])"));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->id, "id1");
  EXPECT_EQ(array->engine, "mysql");
  EXPECT_EQ(array->port, 3306);
  EXPECT_EQ(array->path, "");

  EXPECT_EQ(connection_config_from_json(Json::parse(R"({"path":"x"})")).error(), "missing field `engine`");
  // A port has to be a whole number that fits 16 bits, so 70000, -1, 3306.5 and the text "3306"
  // fail. A null host is an error and not the default. The list of two ends before the engine, and
  // the last list has one element too many.
  const char* refused[] = {
      R"({"engine":"sqlite","port":70000})", R"({"engine":"sqlite","port":3306.5})",
      R"({"engine":"sqlite","port":-1})",    R"({"engine":"sqlite","port":"3306"})",
      R"({"engine":"sqlite","host":null})",  R"({"engine":5})",
      R"(["id", "name"])",                   R"(["","","sqlite","",0,"","","","","tenth"])",
      R"("sqlite")",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(connection_config_from_json(Json::parse(text)).ok()) << text;
  }
}

TEST_F(ConnectionCommandsTest, ConnectsToNewAndExistingFilesWithTheStatusInKeyOrder) {
  std::string path = temp_path("new.db");
  ASSERT_FALSE(std::filesystem::exists(path));
  auto status = connection_connect(*state_, sqlite_config(path), false);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(std::filesystem::exists(path));
  // The order is part of the check: OrderedJson keeps keys as they were inserted, and the vectors
  // compare element by element.
  EXPECT_EQ(keys_of(*status), (std::vector<std::string>{"connected", "engine", "database", "path", "edit_mode",
                                                         "tour_pending", "ai_ready", "saved_queries", "import_note",
                                                         "created"}));
  EXPECT_EQ((*status)["connected"], true);
  EXPECT_EQ((*status)["engine"], "sqlite");
  EXPECT_EQ((*status)["database"], "new.db");
  // The status shows the file name only, not the folder the database lies in.
  EXPECT_EQ((*status)["path"], "new.db");
  EXPECT_EQ((*status)["tour_pending"], true);
  EXPECT_TRUE((*status)["import_note"].is_null());
  EXPECT_EQ((*status)["created"], true) << "the path had no file: a new database was made";
  // Leaves a mark in the database, so the second connect can be seen to open this file and not
  // replace it.
  exec("CREATE TABLE kept (id INTEGER)");

  auto again = connection_connect(*state_, sqlite_config(path), false);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)["created"], false) << "the file exists now";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'kept'"), 1);
  // Without save nothing is stored.
  EXPECT_TRUE(state_->store.connections.empty());
}

TEST_F(ConnectionCommandsTest, EveryNewConnectionAndEveryStartOfTheProgramIsReadOnly) {
  connect_sqlite(temp_path("first.db"));
  set_edit_mode(true);
  // first.db already exists from the connect above and second.db is new, so both ways of opening
  // are covered.
  for (const char* name : {"first.db", "second.db"}) {
    // Switched on again in each round, because the connect of the round before switched it off.
    state_->store.edit_mode = true;
    auto status = connection_connect(*state_, sqlite_config(temp_path(name)), false);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["edit_mode"], false) << name;
    EXPECT_FALSE(state_->store.edit_mode) << name;
    auto stored = load_store();
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_FALSE(stored->edit_mode) << "the settings file says read-only too";
  }
  // A failed connect changes nothing, Edit-Mode included.
  state_->store.edit_mode = true;
  // SQLite creates a missing file but not a missing folder, so this open fails.
  EXPECT_FALSE(connection_connect(*state_, sqlite_config(temp_path("no-such-folder/x.db")), false).ok());
  EXPECT_TRUE(state_->store.edit_mode);

  // A settings file written with Edit-Mode on starts the program read-only.
  ASSERT_TRUE(save_store(state_->store).ok());
  // The flag was still on when the store was saved, so it is the start of the program that clears
  // it.
  auto restarted = app_state_new();
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_FALSE((*restarted)->store.edit_mode);
}

TEST_F(ConnectionCommandsTest, StatusCarriesSavedQueriesNewestFirstInDeclaredKeyOrder) {
  // The last field is the creation time, so "b" with 9 has to come before "a" with 5 in the
  // status.
  state_->store.saved_queries = {{"a", "old", "SELECT 1", 5}, {"b", "new", "SELECT 2", 9}};
  state_->store.tour_dismissed = true;
  state_->store.edit_mode = true;
  OrderedJson status = connection_status(*state_);
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["engine"], "");
  // The status reports the flag as stored, even with no connection open.
  EXPECT_EQ(status["edit_mode"], true);
  EXPECT_EQ(status["tour_pending"], false);
  ASSERT_EQ(status["saved_queries"].size(), 2u);
  EXPECT_EQ(status["saved_queries"][0]["id"], "b");
  EXPECT_EQ(keys_of(status["saved_queries"][0]), (std::vector<std::string>{"id", "title", "sql", "created"}));
  // The sorting must work on a copy: the store itself still begins with the older query.
  EXPECT_EQ(state_->store.saved_queries[0].id, "a") << "the stored order stays";
}

TEST_F(ConnectionCommandsTest, FailedConnectKeepsTheActiveConnection) {
  connect_sqlite(db_path_);
  // Kept for its address only. If it is unchanged at the end, no failed attempt replaced the
  // connection object.
  DbConnection* before = state_->connection.get();
  // A path of blanks counts as no path, so no file named with spaces is created.
  ConnectionConfig blank = sqlite_config("   ");
  EXPECT_EQ(connection_connect(*state_, blank, false).error(), "Choose a SQLite database file.");
  ConnectionConfig oracle = sqlite_config(db_path_);
  // The engine name is lowercased before it is looked up, and the refusal shows the lowercase
  // form. "SQLFile" below is recognised for the same reason.
  oracle.engine = "Oracle";
  EXPECT_EQ(connection_connect(*state_, oracle, false).error(), "Unknown engine: oracle");
  ConnectionConfig dump = sqlite_config("   ");
  dump.engine = "SQLFile";
  EXPECT_EQ(connection_connect(*state_, dump, true).error(), "Choose a .sql or .zip file to import.");
  // Nothing writes this file, so the import fails on its source.
  dump.path = temp_path("dump.sql");
  EXPECT_FALSE(connection_connect(*state_, dump, true).ok());
  // A file that is not a database is refused at the connect, not at the
  // first action, whatever it holds.
  const std::pair<const char*, std::string> not_databases[] = {
      {"notes.txt", std::string(8192, 'x')}, {"export.csv", "id,name\n1,a\n"}, {"short.db", "SQLite"}};
  for (const auto& [name, content] : not_databases) {
    testing_support::write_file(temp_path(name), content);
    EXPECT_EQ(connection_connect(*state_, sqlite_config(temp_path(name)), true).error(),
              "The file is not a SQLite database.")
        << name;
  }
  EXPECT_EQ(state_->connection.get(), before);
  EXPECT_EQ(connection_status(*state_)["database"], "fixture.db");
  // Several attempts above asked for a save, so a profile is stored only after the database has
  // opened.
  EXPECT_TRUE(state_->store.connections.empty());
}

// A socket that listens on a free loopback port and never answers: a client
// that tried to log in would be waiting in its queue.
struct SilentServer {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Stays 0 if any step of the setup fails; the tests check this before they use the server.
  std::uint16_t port = 0;
  SilentServer() {
    // Zeroed, so the port is 0 and the system picks a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The order matters: the system assigns the port in bind, and getsockname then reads it back
    // into the same address.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    // The address holds the port in network byte order.
    port = ntohs(address.sin_port);
    // Without this, accept in was_contacted would wait for a client when the queue is empty, which
    // is the expected case.
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~SilentServer() { close(fd); }
  // The system completes the handshake for a listening socket by itself, so a client that
  // connected sits in the queue although nobody accepted it. An empty queue gives -1.
  bool was_contacted() const { return accept(fd, nullptr, nullptr) >= 0; }
};

// A host field that is no host name is refused before anything is sent:
// the MySQL client would read "x=1" as its own options, drop the typed host
// and log in to the local machine at the given port with the password.
TEST_F(ConnectionCommandsTest, AHostThatIsNoHostNameIsRefusedBeforeAnythingIsSent) {
  SilentServer server;
  ASSERT_NE(server.port, 0) << "no loopback port to listen on";
  // Gives the refused attempts an active connection that they could wrongly replace.
  connect_sqlite(db_path_);
  DbConnection* before = state_->connection.get();
  const std::string advice = " Type only the server's name or address, for example db.example.com.";
  const std::string equals = "The host holds an equals sign (=), which no host name has." + advice;
  const std::string space = "The host holds a space or other white space, which no host name has." + advice;
  const std::string control = "The host holds a control character, which no host name has." + advice;
  struct Case {
    std::string engine;
    std::string host;
    std::string refusal;
  };
  // The equals sign is reported first: "db.example.invalid x=1" also holds a space but gets the
  // equals text. Tab and line feed count as control characters, the no-break space U+00A0 as white
  // space. A trailing space is refused and not trimmed.
  const std::vector<Case> cases = {
      {"mysql", "db.example.invalid x=1", equals},
      {"mariadb", "host=127.0.0.1", equals},
      {"mysql", "127.0.0.1;port=1", equals},
      {"mysql", "127.0.0.1 ", space},
      {"mysql", "127.0.0.1\u00a0", space},
      {"mysql", "127.0.0.1\n", control},
      {"postgres", "127.0.0.1 port=1", equals},
      {"postgres", "127.0.0.1 5432", space},
      {"postgres", "host=127.0.0.1", equals},
      {"postgres", "db.example\tinvalid", control},
      {"elasticsearch", "http://a=b:9200", equals},
      {"elasticsearch", "a=b", equals},
      {"elasticsearch", "https://127.0.0.1 x/", space},
      {"elasticsearch", "http://127.0.0.1\r\nX-Extra: 1", control},
  };
  for (const Case& item : cases) {
    ConnectionConfig config;
    config.engine = item.engine;
    config.host = item.host;
    // Points at the silent server, so an attempt that fell back to the local machine would show up
    // there.
    config.port = server.port;
    config.user = "quill";
    config.password = "secret";
    config.database = "quilltest";
    auto status = connection_connect(*state_, config, true);
    // The word "connected" stands in for a success, so a host that got through fails with a
    // readable difference.
    EXPECT_EQ(status.ok() ? "connected" : status.error(), item.refusal) << item.engine << " " << item.host;
  }
  // Asked once after the loop, since a contact from any of the cases would still be waiting in the
  // queue.
  EXPECT_FALSE(server.was_contacted());
  EXPECT_EQ(state_->connection.get(), before);
  EXPECT_TRUE(state_->store.connections.empty());
  // Names, addresses, a socket folder and a URL whose query holds "=" pass.
  const std::pair<Engine, const char*> hosts[] = {{Engine::MySql, "db.example.invalid"},
                                                  {Engine::MySql, "::1"},
                                                  {Engine::Postgres, "/run/postgresql"},
                                                  {Engine::Elasticsearch, "https://es.example.invalid:9243/a?x=1"},
                                                  {Engine::Elasticsearch, "[::1]:9200"}};
  for (const auto& [engine, host] : hosts) EXPECT_TRUE(check_host_field(engine, host).ok()) << host;
  // SQLite has no host to connect to, so the field is not judged for it.
  EXPECT_TRUE(check_host_field(Engine::Sqlite, "any thing=1").ok());
}

// Without a reachable keyring a saved profile's password cannot be read:
// the keyring's failure is the answer, and no login is tried without it.
// The check runs in a fresh process whose session bus leads nowhere.
TEST_F(ConnectionCommandsTest, SavedConnectWithoutKeyringSendsNothing) {
  SilentServer server;
  ASSERT_NE(server.port, 0) << "no loopback port to listen on";
  // Put straight into the store, as saving it through a connect would need the server login and
  // the keyring.
  StoredConnection profile;
  profile.id = "no-keyring";
  profile.engine = "mysql";
  profile.host = "127.0.0.1";
  profile.port = server.port;
  profile.user = "quill";
  // The name under which the password is looked up. It makes the connect ask the keyring before it
  // can log in.
  profile.password_key = "conn-no-keyring";
  state_->store.connections.push_back(profile);
  // In this style the child process runs the test again from its start, so it has its own server,
  // and the profile above carries that server's port.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child only, so the changed environment does not reach later tests. The
  // parent sees just the exit code: 0 if the keyring error came back, the server saw no client and
  // no connection was set.
  EXPECT_EXIT(
      {
        alarm(30);  // a login that waits for the silent server ends the check
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qb-bus", 1);
        unsetenv("DISPLAY");
        auto status = connection_connect_saved(*state_, "no-keyring");
        bool refused = !status.ok() && status.error().rfind("The system keyring could not be reached: ", 0) == 0;
        std::exit(refused && !server.was_contacted() && !state_->connection ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConnectionCommandsTest, SavedProfilesKeepPasswordsInTheCredentialStoreOnly) {
  // Has to come before the first save, since the steps below write and delete real keyring
  // entries.
  QB_REQUIRE_THROWAWAY_KEYRING();
  auto saved = connection_connect(*state_, sqlite_config(db_path_, "", "s3cret"), true);
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_EQ(state_->store.connections.size(), 1u);
  // A copy and not a reference: the later saves insert into the vector and would leave a reference
  // dangling.
  const StoredConnection profile = state_->store.connections[0];
  // The id was empty and the name too, so the save made an id and built the name from the engine.
  EXPECT_EQ(profile.id.size(), 36u);
  EXPECT_EQ(profile.name, "sqlite connection");
  EXPECT_EQ(profile.password_key, "conn-" + profile.id);
  EXPECT_EQ(*secret_get("conn-" + profile.id), "s3cret");
  std::string file = store_to_text(state_->store);
  // The profile text may hold the key of the secret but not the secret.
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  auto config = config_path();
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_TRUE(std::filesystem::exists(*config));

  // A second save without id adds a second profile in front.
  ASSERT_TRUE(connection_connect(*state_, sqlite_config(db_path_), true).ok());
  ASSERT_EQ(state_->store.connections.size(), 2u);
  // The same database file saved twice gives two profiles; only the id decides whether a profile
  // is replaced.
  EXPECT_NE(state_->store.connections[0].id, profile.id);
  // Reading a secret that does not exist answers an empty text and no error.
  EXPECT_EQ(*secret_get("conn-" + state_->store.connections[0].id), "") << "an empty password stores nothing";

  // Re-saving a known id replaces it, moves it to the front and keeps the favourite flag.
  ASSERT_TRUE(connection_favorite(*state_, profile.id, true).ok());
  // ConnectionConfig is filled without a favourite flag, so the flag checked below can only come
  // from the profile being replaced.
  ConnectionConfig renamed = sqlite_config(db_path_, profile.id, "other");
  renamed.name = "Shop";
  ASSERT_TRUE(connection_connect(*state_, renamed, true).ok());
  ASSERT_EQ(state_->store.connections.size(), 2u);
  // The profile had moved to second place when the one without an id was saved in front of it.
  EXPECT_EQ(state_->store.connections[0].id, profile.id);
  EXPECT_EQ(state_->store.connections[0].name, "Shop");
  EXPECT_TRUE(state_->store.connections[0].favorite);
  EXPECT_EQ(*secret_get("conn-" + profile.id), "other");

  // Deleting removes the secret too; an unknown id is no error.
  ASSERT_TRUE(connection_delete(*state_, profile.id).ok());
  EXPECT_EQ(*secret_get("conn-" + profile.id), "");
  EXPECT_EQ(state_->store.connections.size(), 1u);
  EXPECT_TRUE(connection_delete(*state_, "no-such-id").ok());
  // Unlike a delete, marking an unknown profile is an error.
  EXPECT_EQ(connection_favorite(*state_, "no-such-id", true).error(), "Saved connection not found.");
}

// A failed save answers its text and keeps the change in memory; a connect
// whose profile could not be saved drops the new connection and keeps the old.
TEST_F(ConnectionCommandsTest, FailedSavesRejectAndKeepTheChangeInMemory) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  // Saved while the settings folder can still be written, so there is an old profile and an old
  // connection to keep.
  ASSERT_TRUE(connection_connect(*state_, sqlite_config(db_path_, "kept"), true).ok());
  DbConnection* before = state_->connection.get();
  // A file where the settings folder belongs makes every save fail.
  testing_support::write_file(testing_support::fresh_product_folder(), "not a folder");

  std::string other_path = temp_path("other.db");
  auto saved = connection_connect(*state_, sqlite_config(other_path, "new-id", "pw"), true);
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
  ASSERT_EQ(state_->store.connections.size(), 2u);
  // The new profile is already in front in memory when the save fails, and it stays there.
  EXPECT_EQ(state_->store.connections[0].id, "new-id");
  // The password reached the keyring before the settings were written, and the failed save does
  // not take it back.
  EXPECT_EQ(*secret_get("conn-new-id"), "pw");
  EXPECT_EQ(connection_status(*state_)["database"], "fixture.db");
  EXPECT_EQ(state_->connection.get(), before);

  EXPECT_FALSE(connection_favorite(*state_, "kept", true).error().empty());
  // Index 1 is "kept", because "new-id" was inserted in front of it.
  EXPECT_TRUE(state_->store.connections[1].favorite);
  // The delete answers the failed save, yet the profile and its secret are gone.
  EXPECT_FALSE(connection_delete(*state_, "new-id").error().empty());
  ASSERT_EQ(state_->store.connections.size(), 1u);
  EXPECT_EQ(state_->store.connections[0].id, "kept");
  EXPECT_EQ(*secret_get("conn-new-id"), "");
  // Frees the path again, so the settings folder can be created there.
  std::filesystem::remove(testing_support::fresh_product_folder());
}

TEST_F(ConnectionCommandsTest, ListPutsFavouritesFirstInStoredOrder) {
  for (const char* id : {"A", "B", "C", "D"}) {
    StoredConnection profile;
    profile.id = id;
    profile.name = id;
    profile.engine = "sqlite";
    // B and D are marked so that favourites and others alternate, which shows whether each group
    // keeps its order.
    profile.favorite = std::string(id) == "B" || std::string(id) == "D";
    state_->store.connections.push_back(profile);
  }
  OrderedJson list = connections_list(*state_);
  std::vector<std::string> ids;
  for (const auto& entry : list) ids.push_back(entry["id"].get<std::string>());
  // The list is split into two groups and not sorted by name: B and D keep their stored order,
  // then A and C keep theirs.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "D", "A", "C"}));
  // The entries carry neither the host, the user nor the password key of a profile.
  EXPECT_EQ(keys_of(list[0]), (std::vector<std::string>{"id", "name", "engine", "database", "path", "favorite"}));
}

TEST_F(ConnectionCommandsTest, ReconnectsBySavedIdAndDisconnects) {
  QB_REQUIRE_THROWAWAY_KEYRING();
  // A given id is used as it is, even when no profile has it yet.
  ASSERT_TRUE(connection_connect(*state_, sqlite_config(db_path_, "fixed-id"), true).ok());
  exec("CREATE TABLE t (id INTEGER)");
  connection_disconnect(*state_);
  EXPECT_FALSE(state_->connection);
  EXPECT_EQ(connection_status(*state_)["connected"], false);

  // Looked up while nothing is connected, so the answer concerns the profile and not the
  // connection.
  EXPECT_EQ(connection_connect_saved(*state_, "missing").error(), "Saved connection not found.");
  auto status = connection_connect_saved(*state_, "fixed-id");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["database"], "fixture.db");
  // The table made before the disconnect is found again, so the saved path led back to the same
  // file.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 't'"), 1);
  // Connecting by id uses the stored profile and adds no second one.
  EXPECT_EQ(state_->store.connections.size(), 1u);

  // The reply is the status after closing, so the database name is already empty.
  OrderedJson closed = connection_disconnect(*state_);
  EXPECT_EQ(closed["connected"], false);
  EXPECT_EQ(closed["database"], "");
}

}  // namespace
}  // namespace qb
