// The window's end of the reply channel to the web process's extension (see
// web_extension/reply_messages.h): the page sends its calls on it, and the
// command thread writes a call's answer
// on it as soon as the command is done, and the extension hands it to the
// page, so that an answer waits neither for the main loop nor for WebKit's
// reply to the call's message. One channel per web process; a call keeps the
// generation of the channel it was made under, and its answer is written
// only there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qb {

// A call the page sent on the channel: the generation of the channel, the
// number the page waits for its answer under, and the message ({cmd, args}
// or {cmd, bytes: true}, as JSON). Called on the channel's own thread.
using ChannelCall = std::function<void(unsigned generation, std::uint64_t number, std::string message)>;

// Opens a new channel, closing the one before: the window keeps its ends
// and the extension gets the others, `reply_end` for the answers and
// `call_end` for the calls, read on a thread of the channel's own, which
// hands each to `on_call`. False when no socket could be made. Main thread.
bool open_reply_channel(int& reply_end, int& call_end, ChannelCall on_call);

// The web process ended: no answer goes on its channel any more.
void close_reply_channel();

// The generation of the open channel, 0 when none is open.
unsigned reply_channel_generation();

// Writes one answer, whole, if the channel of `generation` is still open;
// false when it is not or the write failed. Any thread; writes go one at a
// time.
bool send_on_reply_channel(unsigned generation, std::uint64_t number, bool resolved, std::string_view text);

// For the command thread while it streams reply `number`: waits until the
// page has read the reply to within `ahead` bytes of `written`, as the
// extension's acknowledgements on the channel say. False when no word came
// within `limit` (a page that never answers is waited for once, not at
// every part) or the channel is gone.
bool wait_for_page_to_read(unsigned generation, std::uint64_t number, std::uint64_t written, std::uint64_t ahead,
                           int limit_ms);

}  // namespace qb
