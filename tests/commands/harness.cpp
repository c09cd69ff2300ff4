/*
 * Test helpers that build a Dispatcher over a Store in the temp folder, a SessionManager and the
 * stub app, and add sessions whose file system is sftp-server started over pipes. start() hands
 * the dispatcher a callback that fills a shared result slot under a mutex and wakes waiters, and
 * Pending::wait() and done() read that slot. call() is start() followed by wait(), and
 * cancel_while_running() repeats sftp_cancel calls while a started call is still open.
 */
#include "harness.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/remote.h"
#include "engine/sftp/remote_fs.h"
#include "engine/sftp/sftp_pipe.h"
#include "support/fixture_limits.h"
#include "util/text.h"

namespace pelko::test {

using session::SessionEntry;
using session::SessionHandle;
using session::SessionManager;
using session::ShellQueue;

// When refuse is set, the failure text names the accelerator and nothing is recorded in applied.
Status StubApp::apply_hotkey(const std::string& accel) {
  if (refuse) return Err(fill("{} 注册失败（可能已被其他程序占用）：{}", accel, "测试拒绝"));
  applied.push_back(accel);
  return Status::Ok();
}

// The dispatcher is built last because its context holds references to the store, the manager, the
// event recorder and the app.
Harness::Harness(xfer::StripePolicy stripes) {
  store = open_store_at(dir.path() / "data");
  manager = std::make_unique<SessionManager>(events, stripes);
  manager->set_connect_limit(kFixtureConnectLimit);
  dispatcher = std::make_unique<Dispatcher>(DispatchContext{*store, *manager, events, app});
}

// The dispatcher goes first: commands it is still running may use the manager, which must outlive
// them.
Harness::~Harness() {
  dispatcher.reset();  // waits for running commands
  manager.reset();
}

void Harness::add_pipe_session(const std::string& id, bool as_nobody) {
  std::vector<std::string> argv;
  if (as_nobody) argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  argv.push_back("/usr/lib/openssh/sftp-server");
  // The opener keeps its own copy of argv and turns the deadline it is given into the milliseconds
  // left at the moment of each open.
  auto opener = [argv](sftp::Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - sftp::Clock::now());
    return sftp::open_pipe_session(argv, left);
  };
  auto entry = std::make_shared<SessionEntry>();
  entry->info.id = id;
  entry->info.host = "pipe";
  entry->info.port = 22;
  entry->info.user = as_nobody ? "nobody" : "root";
  entry->commands = std::make_shared<ShellQueue>();
  entry->close = [] {};
  entry->handle = std::make_shared<SessionHandle>();
  entry->handle->fs = sftp::make_remote_fs_with(opener);
  manager->insert(entry);
}

Harness::Pending Harness::start(const std::string& cmd, const std::string& args_json) {
  Pending p;
  // The callback copies p, whose shared pointers keep the mutex, condition variable and slot alive
  // even if the caller's Pending is gone before the answer comes.
  dispatcher->invoke(cmd, args_json, [p](bool ok, std::string text) {
    std::lock_guard lk(*p.mu);
    *p.result = CallResult{ok, std::move(text)};
    p.cv->notify_all();
  });
  return p;
}

CallResult Harness::Pending::wait(std::chrono::seconds limit) const {
  std::unique_lock lk(*mu);
  // On timeout, the test failure is recorded and a default CallResult comes back (ok false, empty
  // text).
  if (!cv->wait_for(lk, limit, [&] { return result->has_value(); })) {
    ADD_FAILURE() << "no answer in time";
    return {};
  }
  return **result;
}

bool Harness::Pending::done() const {
  std::lock_guard lk(*mu);
  return result->has_value();
}

CallResult Harness::call(const std::string& cmd, const std::string& args_json) {
  return start(cmd, args_json).wait();
}

bool Harness::cancel_while_running(const Pending& pending, const std::string& task, int tries,
                                   std::chrono::microseconds pause) {
  const std::string args = nlohmann::json{{"task", task}}.dump();
  // The loop stops once the call has answered; an answer of "true" means the cancel was accepted.
  for (int i = 0; i < tries && !pending.done(); ++i) {
    if (call("sftp_cancel", args).text == "true") return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}

std::string transfer_args(const std::string& id, const std::string& local, const std::string& remote,
                          const std::string& task) {
  return nlohmann::ordered_json{{"id", id}, {"local", local}, {"remote", remote}, {"task", task}}.dump();
}

std::string open_folder(const TempDir& dir, const std::string& name) {
  ::chmod(dir.path().c_str(), 0755);
  auto p = dir.path() / name;
  std::filesystem::create_directories(p);
  ::chmod(p.c_str(), 0777);
  return p.string();
}

}  // namespace pelko::test
