#include "settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/text.h"

namespace fs = std::filesystem;

namespace qb {
namespace {

Error os_error(int code) { return fail(std::strerror(code)); }

// A symbolic link at the target is kept: the file it points to is replaced.
fs::path real_target(const std::string& target) {
  std::error_code ec;
  if (!fs::is_symlink(target, ec)) return target;
  fs::path resolved = fs::weakly_canonical(target, ec);
  return ec ? fs::path(target) : resolved;
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The replacement keeps the permissions of the file it replaces.
void copy_mode(int fd, const fs::path& target) {
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) ::fchmod(fd, info.st_mode & 07777);
}

// Makes the rename itself durable; a folder that cannot be synced still holds
// a complete file, so this is best effort.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::string> write_temp_beside(const std::string& target, std::string_view text) {
  fs::path real = real_target(target);
  fs::path temp = real.parent_path() / ("." + real.filename().string() + "." + uuid_v4().substr(0, 8) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  copy_mode(fd, real);
  Status written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = os_error(errno);
  if (::close(fd) != 0 && written) written = os_error(errno);
  if (!written) {
    ::unlink(temp.c_str());
    return written.take_error();
  }
  return temp.string();
}

Status replace_with_temp(const std::string& temp_path, const std::string& target) {
  fs::path real = real_target(target);
  if (::rename(temp_path.c_str(), real.c_str()) != 0) {
    int code = errno;
    ::unlink(temp_path.c_str());
    return os_error(code);
  }
  sync_folder(real.parent_path());
  return {};
}

Status write_file_atomically(const std::string& target, std::string_view text) {
  Result<std::string> temp = write_temp_beside(target, text);
  if (!temp) return temp.take_error();
  return replace_with_temp(*temp, target);
}

}  // namespace qb
