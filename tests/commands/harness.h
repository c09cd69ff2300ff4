// In-process harness for the command tests: a Dispatcher over a real Store in a temp
// folder, a SessionManager, the shared event recorder, and
// sessions whose remote file system is OpenSSH's sftp-server over pipes (optionally run
// as an unprivileged user), so transfers run through the real SFTP client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "engine/session/session_manager.h"
#include "store/store.h"
#include "support/event_recorder.h"
#include "support/pattern_file.h"
#include "support/temp_dir.h"

namespace pelko::test {

class StubApp final : public AppServices {
 public:
  Status apply_hotkey(const std::string& accel) override;
  void quit() override {}
  std::vector<std::string> applied;
  bool refuse = false;
};

struct CallResult {
  bool ok = false;
  std::string text;  // JSON result or failure text
};

class Harness {
 public:
  // `stripes`: when single-file uploads take a second SFTP session (the program's rule unless given).
  explicit Harness(xfer::StripePolicy stripes = {});
  ~Harness();
  // A session named id whose files are served by sftp-server rooted nowhere special;
  // as_nobody runs the server as the user "nobody" so permissions apply.
  void add_pipe_session(const std::string& id, bool as_nobody = false);

  // Calls and waits for the answer.
  CallResult call(const std::string& cmd, const std::string& args_json);
  // Starts a call; the returned handle waits for it.
  struct Pending {
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> cv = std::make_shared<std::condition_variable>();
    std::shared_ptr<std::optional<CallResult>> result = std::make_shared<std::optional<CallResult>>();
    CallResult wait(std::chrono::seconds limit = std::chrono::seconds(300)) const;
    bool done() const;
  };
  Pending start(const std::string& cmd, const std::string& args_json);
  // Sends sftp_cancel for task until it is accepted or the call has ended, at most
  // `tries` times with `pause` between them; true once a cancel was accepted.
  bool cancel_while_running(const Pending& pending, const std::string& task, int tries,
                            std::chrono::microseconds pause);

  TempDir dir{"pelko-cmd"};
  EventRecorder events;
  StubApp app;
  std::unique_ptr<Store> store;
  std::unique_ptr<session::SessionManager> manager;
  std::unique_ptr<Dispatcher> dispatcher;
};

// Arguments of sftp_upload / sftp_upload_dir: {"id","local","remote","task"}.
std::string transfer_args(const std::string& id, const std::string& local, const std::string& remote,
                          const std::string& task);

// A folder every user may write to (for servers running as another user).
std::string open_folder(const TempDir& dir, const std::string& name);

}  // namespace pelko::test
