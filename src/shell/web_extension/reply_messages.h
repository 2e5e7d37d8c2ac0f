// The messages between the window and the web process's reply extension,
// by name: both sides include this, so that they speak the same names.
#pragma once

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

}  // namespace qb::reply_messages
