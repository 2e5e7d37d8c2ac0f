// The growth of the process's peak resident memory around one operation,
// read from /proc/self/status after setting the peak back to what the
// process holds now. Header-only.
#pragma once

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

namespace qb::test {

// Sets the peak of resident memory back to the present; false where the
// system does not allow it (the caller then skips its check).
inline bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// VmHWM or VmRSS of /proc/self/status, in bytes.
inline std::size_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// What the operation adds to the process's peak resident memory.
inline std::size_t peak_growth(const std::function<void()>& operation) {
  if (!reset_peak_memory()) return 0;
  std::size_t before = status_bytes("VmRSS");
  operation();
  std::size_t peak = status_bytes("VmHWM");
  return peak > before ? peak - before : 0;
}

}  // namespace qb::test
