// What the benchmarks of the host share: a page call on the whole road of
// the window (the command channel, route_host_call with quillbox_ajax, the
// dispatcher and the reply's text as the transport hands it over, in memory
// or written to a file as the window's transport writes its memory file),
// and both sides of a comparison kept on one processor.
#pragma once

#include <glib.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "lib.h"
#include "state/app_state.h"

namespace qb::bench {

class BenchPlatform : public HostPlatform {
 public:
  std::optional<std::string> pick_file(const PickerSpec&) override { return std::nullopt; }
  void open_url(const std::string&) override {}
};

inline BenchPlatform g_platform;

// One page call on the whole road; answers the size of the text handed to
// the transport, or nothing when the call failed.
inline std::optional<std::size_t> call_page(AppState& state, const Json& params) {
  CommandReply reply = route_host_call(&state, g_platform, "quillbox_ajax", Json{{"params", params}});
  if (!reply.resolved) {
    std::fprintf(stderr, "rejected: %s\n", dump_json(reply.value).c_str());
    return std::nullopt;
  }
  GBytes* bytes = take_reply_text(reply).release_bytes();
  gsize size = 0;
  const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  static const std::string kSuccess = "\"success\":true}";
  bool succeeded = size >= kSuccess.size() && std::string_view(text + size - kSuccess.size(), kSuccess.size()) == kSuccess;
  if (!succeeded) std::fprintf(stderr, "failed: %.300s\n", text ? text : "");
  g_bytes_unref(bytes);
  return_reply_memory(size);
  if (!succeeded) return std::nullopt;
  return size;
}

// Writes all of `bytes` at `offset` of the file.
inline bool write_at(int file, std::string_view bytes, std::size_t offset) {
  while (!bytes.empty()) {
    ssize_t wrote = pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
    offset += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The window's transport with a file in place of its memory file: a reply
// whose long array a streaming writer writes has each part of elements
// written into the file where it stands in the text, as the writer gives
// it, and the text around the array once the call is over
// (src/shell/reply_stream.cpp); any other reply is written whole.
class FileReplyStream : public ReplyStream {
 public:
  explicit FileReplyStream(int file) : file_(file) {}
  bool begin(std::size_t) override { return true; }
  bool more(std::string_view elements, std::size_t offset) override { return write_at(file_, elements, offset); }

 private:
  int file_;
};

// One page call on the whole road with its reply written to the file at
// `path` (made anew) by the window's transport; false when the call failed.
inline bool call_page_to_file(AppState& state, const Json& params, const std::string& path) {
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return false;
  FileReplyStream stream(file);
  CommandReply reply;
  {
    ScopedReplyStream streaming(&stream);
    reply = route_host_call(&state, g_platform, "quillbox_ajax", Json{{"params", params}});
  }
  if (!reply.resolved) {
    close(file);
    return false;
  }
  JsonText text = take_reply_text(reply);
  const StreamedArray& streamed = text.streamed();
  const std::string_view held = text.view();
  static const std::string kSuccess = "\"success\":true}";
  bool succeeded = held.size() >= kSuccess.size() && held.substr(held.size() - kSuccess.size()) == kSuccess;
  if (!succeeded) std::fprintf(stderr, "failed: %.300s\n", std::string(held.substr(0, 300)).c_str());
  bool written = !streamed.broken &&
                 (streamed.begun ? write_at(file, held.substr(0, streamed.head), 0) &&
                                       write_at(file, held.substr(streamed.head), streamed.head + streamed.dropped)
                                 : write_at(file, held, 0));
  close(file);
  const std::size_t size = text.size();
  text = JsonText();
  return_reply_memory(size);
  return succeeded && written;
}

// Both sides run on one processor: the reference clients are started by
// this process and inherit the setting. On a virtual machine two processors
// can differ in speed for minutes at a time, which would otherwise show as
// a difference between the two sides.
inline void pin_to_one_processor() {
  cpu_set_t one;
  CPU_ZERO(&one);
  const int current = sched_getcpu();
  CPU_SET(current >= 0 ? current : 0, &one);
  if (sched_setaffinity(0, sizeof one, &one) == 0) {
    std::fprintf(stderr, "both sides run on processor %d\n", current >= 0 ? current : 0);
  }
}

}  // namespace qb::bench
