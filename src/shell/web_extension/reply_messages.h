// The messages between the window and the web process's reply extension,
// by name: both sides include this, so that they speak the same names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb::reply_messages {

// Extension to window, once per page: large replies may come as memory files.
inline constexpr const char* kReady = "quillbox-shared-replies";
// A whole reply's memory file: (number).
inline constexpr const char* kWhole = "quillbox-reply";
// A reply read while it is written: its file and the array's '[' (number,
// open); how far its elements are whole (number, committed); where the
// array ends and the text's length (number, close, size); or its drop (number).
inline constexpr const char* kStreamBegins = "quillbox-reply-stream";
inline constexpr const char* kStreamGrows = "quillbox-reply-more";
inline constexpr const char* kStreamEnds = "quillbox-reply-end";
inline constexpr const char* kStreamDropped = "quillbox-reply-drop";

// Window to extension, once per extension that said it is there: one end of
// the reply channel, a stream socket on which the command thread writes
// answers itself, without waiting for the window's main loop or going
// through WebKit's own messages. Each answer is one frame: its number (8
// bytes), its kind (1 byte), the length of its text (8 bytes), all in the
// machine's own byte order, then the text: the answer's JSON, or for a
// rejection the host's message.
inline constexpr const char* kChannel = "quillbox-reply-channel";
inline constexpr std::size_t kFrameHeadBytes = 17;
inline constexpr std::uint8_t kResolved = 0;
inline constexpr std::uint8_t kRejected = 1;
// Extension to window, on the same channel: how far the page has read a
// streamed reply, as its number and the offset read to (8 bytes each), so
// that the command thread writes no further ahead of the page than a few
// parts: the memory file holds what is written and not yet read.
inline constexpr std::size_t kReadAckBytes = 16;

}  // namespace qb::reply_messages
