// Test helpers for code that reads or writes config.json: a private
// XDG_CONFIG_HOME for the whole test executable (GLib caches the folder on
// first use, so it is set before any test runs), and a guard for tests that
// write to the credential store.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qb::testing_support {

// A fresh folder under /tmp set as one XDG variable for the whole test
// executable, removed at its end.
class PrivateXdgHome : public ::testing::Environment {
 public:
  PrivateXdgHome(const char* variable, const char* prefix) : variable_(variable), prefix_(prefix) {}
  void SetUp() override {
    std::string pattern = "/tmp/" + prefix_ + ".XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv(variable_.c_str(), root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string variable_;
  std::string prefix_;
  std::string root_;
};

// Registers the environment once per executable when included.
inline ::testing::Environment* const kPrivateConfigHome =
    ::testing::AddGlobalTestEnvironment(new PrivateXdgHome("XDG_CONFIG_HOME", "qb-config"));

// The product folder under the private config home, emptied.
inline std::filesystem::path fresh_product_folder() {
  std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "quillbox";
  std::filesystem::remove_all(folder);
  return folder;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// True inside ./scripts/keyring_run.sh, whose throwaway keyring tests may
// fill; elsewhere they would write to the user's own keyring.
inline bool on_throwaway_keyring() { return std::getenv("QB_KEYRING_INNER") != nullptr; }

// Holds an exclusive lock named after a credential-store account for as long
// as it lives. ctest runs tests in parallel processes on one throwaway
// keyring; tests that use a fixed account such as ai-openai take this lock
// so that they do not overwrite each other's entries.
class KeyringAccountLock {
 public:
  explicit KeyringAccountLock(const std::string& account) {
    const char* home = std::getenv("QB_KEYRING_HOME");
    std::string path = std::string(home != nullptr ? home : "/tmp") + "/" + account + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~KeyringAccountLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeyringAccountLock(const KeyringAccountLock&) = delete;
  KeyringAccountLock& operator=(const KeyringAccountLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace qb::testing_support

#define QB_REQUIRE_THROWAWAY_KEYRING()                                               \
  do {                                                                               \
    if (!::qb::testing_support::on_throwaway_keyring())                              \
      GTEST_SKIP() << "needs the throwaway keyring of ./scripts/keyring_run.sh";     \
  } while (0)
