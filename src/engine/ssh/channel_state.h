// The channel state machine of a Connection: one libssh channel from the open request to
// its end, with the states it passes through named in one enum. Driven only by the owner
// thread (connection.cpp's loop calls Connection::Impl::step_channels once per pass);
// channel_state.cpp holds the steps. Not for other modules.
//
//   Opening --confirmed--> Requesting --answered--> Open            (exec, subsystem)
//   Opening --confirmed--> [RequestingEnv --each answered or refused-->] RequestingPty
//       --answered--> Requesting (shell: the shell request is sent, not waited for)
//       --> ShellUnanswered --answer collected--> Open
//   Opening --given up before the server confirmed--> Abandoned --server answered--> Closed
//   any other state --finished (by the user, the server's close, a failure or the end of
//       the connection)--> Closed
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ssh/connection.h"

namespace pelko::ssh {

enum class ChannelState {
  Opening,          // CHANNEL_OPEN sent (or about to be); waiting for the server to confirm
  RequestingEnv,    // shell: the environment requests go out one at a time (libssh holds
                    // one request open per channel); refused or accepted, the next follows
  RequestingPty,    // shell: the PTY request is sent and waits for its answer
  Requesting,       // the exec, subsystem or shell request is sent and waits for its answer
  ShellUnanswered,  // usable and reported open; the shell request's answer is still to come
                    // (a window change waits for it: libssh would take it for that answer)
  Open,             // usable: data flows both ways
  Abandoned,        // ended for the user before the server confirmed; closed there as soon
                    // as the confirmation comes (leaves the table once the handle is ended)
  Closed,           // ended; leaves the table at the end of the pass
};

// Usable for data: the user has had on_open and not yet on_close.
inline bool is_open(ChannelState s) { return s == ChannelState::Open || s == ChannelState::ShellUnanswered; }
// Ended for the user (on_close delivered or never to come).
inline bool has_ended(ChannelState s) { return s == ChannelState::Closed || s == ChannelState::Abandoned; }

// One libssh channel with our callbacks installed, and the one place it is torn down
// (callbacks removed, CLOSE sent when asked, freed). Owner thread only; it must be ended
// before its session is freed (free_session ends every channel first).
class ChannelHandle {
 public:
  ChannelHandle() = default;
  ChannelHandle(const ChannelHandle&) = delete;
  ChannelHandle& operator=(const ChannelHandle&) = delete;
  ~ChannelHandle() { end(false); }

  // A new channel on `session` reporting to `cbs` (which must outlive it); false when
  // libssh could not make one. Ends a channel held before.
  bool attach(ssh_session session, ssh_channel_callbacks cbs) {
    end(false);
    ch_ = session ? ssh_channel_new(session) : nullptr;
    if (!ch_) return false;
    cbs_ = cbs;
    ssh_set_channel_callbacks(ch_, cbs_);
    return true;
  }
  ssh_channel get() const { return ch_; }
  explicit operator bool() const { return ch_ != nullptr; }
  // Removes our callbacks, sends CLOSE when close_remote, frees the channel (which also
  // answers a CLOSE from the server). Empty afterwards; does nothing when empty.
  void end(bool close_remote) {
    if (!ch_) return;
    ssh_remove_channel_callbacks(ch_, cbs_);
    if (close_remote) ssh_channel_close(ch_);
    ssh_channel_free(ch_);
    ch_ = nullptr;
    cbs_ = nullptr;
  }

 private:
  ssh_channel ch_ = nullptr;
  ssh_channel_callbacks cbs_ = nullptr;
};

struct Channel {
  Connection::Impl* owner = nullptr;
  ChannelId id = 0;
  ChannelSpec spec;
  ChannelCallbacks cb;
  ssh_channel_callbacks_struct cbs{};  // before ch: the handle refers to it until it ends
  ChannelHandle ch;
  ChannelState state = ChannelState::Opening;
  std::chrono::steady_clock::time_point open_sent{};  // when CHANNEL_OPEN went out (Opening)
  std::optional<std::pair<uint16_t, uint16_t>> resize_after_answer;  // ShellUnanswered only
  size_t env_next = 0;  // RequestingEnv: the ChannelSpec::env entry whose request is sent or due

  // Outgoing stream: bytes not yet handed to libssh, and our EOF (asked for by the user,
  // sent once everything before it is written).
  std::string out;
  size_t out_off = 0;
  bool eof_wanted = false;
  bool eof_sent = false;
  std::function<void()> on_drained;

  // Incoming stream: what was taken from libssh and not yet delivered, in pieces of at most
  // kPiece bytes, oldest first (a deque: a piece being delivered stays where it is while
  // more arrives). Emptied pieces keep their buffers in `spare` for reuse.
  struct Chunk {
    bool is_stderr;
    std::string bytes;
  };
  static constexpr size_t kPiece = 16384;
  // Taken from libssh's callbacks only while the inbox holds less than this; the rest stays
  // in libssh's buffer (`held`), whose bytes count against the receive window there.
  static constexpr size_t kInboxTake = 65536;
  std::deque<Chunk> inbox;
  size_t inbox_bytes = 0;
  std::vector<std::string> spare;
  bool got_eof = false;        // the server's EOF arrived...
  bool eof_delivered = false;  // ...and the user has had on_eof
  bool got_close = false;      // the server's CLOSE arrived; acted on in the next step
  std::optional<int> exit_status;
  uint64_t received_since_topup = 0;
  std::unique_ptr<char[]> scratch;  // read target for window top-ups (never filled)
  // Reading stopped by the user: nothing more is delivered, and incoming data is left in
  // libssh's buffers, where it keeps the receive window from growing, so the server is held
  // back. held[0] / held[1]: libssh's stdout / stderr buffer has bytes we left there; they
  // are taken in (take_held) only once the inbox is delivered, never while stopped.
  bool read_paused = false;
  bool held[2] = {false, false};
  bool any_held() const { return held[0] || held[1]; }
  // Set around a read of ours that may let libssh handle packets (a window top-up): the
  // callback must then take everything, since that read would copy out what it left.
  bool take_all = false;

  // Fresh channels opened because the server closed an earlier one before answering it.
  int reopened = 0;
};

}  // namespace pelko::ssh
