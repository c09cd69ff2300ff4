/*
 * Starts the pelko-cmdhost binary as a child process and talks to it over two pipes using
 * newline-delimited JSON. The child's environment points its user folders into a temp folder owned
 * by this instance. send, send_raw and send_line write calls to the child's stdin and record each
 * id's command name. A reader thread, started by the constructor, parses each output line and
 * stores events, replies keyed by id and the raw lines under mu_, then wakes waiters through cv_.
 * wait blocks until a reply arrives or output ends; wait_exit and the destructor close stdin and
 * reap the child, and the destructor reports any contract mismatches the reader collected.
 */
#include "cmdhost_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "contract_shapes.h"
#include "support/fixture_limits.h"

// The process environment, copied as the base of the child's environment.
extern char** environ;

namespace pelko::test {

std::string cmdhost_path() { return std::string(PELKO_BINARY_DIR) + "/pelko-cmdhost"; }

// Dumping a JSON string gives quoted, escaped text, for example a"b becomes "a\"b", so it can be
// spliced into a hand-built line.
std::string jstr(const std::string& s) { return nlohmann::json(s).dump(); }

// A nullopt value means the variable is left out when the environment strings are built below.
CmdHost::CmdHost(std::map<std::string, std::optional<std::string>> extra_env) : dir_("pelko-cmdhost") {
  std::filesystem::create_directories(dir_ / "appdata");
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "config");
  std::map<std::string, std::optional<std::string>> env;
  // Entries without '=' are skipped; for a repeated name, the later entry overwrites the earlier
  // one.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["APPDATA"] = (dir_ / "appdata").string();
  env["HOME"] = (dir_ / "home").string();
  env["USERPROFILE"] = (dir_ / "home").string();
  env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
  env["XDG_DATA_HOME"] = (dir_ / "appdata").string();
  env["PELKO_CMDHOST_CONNECT_LIMIT_MS"] = std::to_string(kFixtureConnectLimit.count());
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  // extra_env is applied last, so it overrides these defaults, and a nullopt value in it removes
  // even an inherited variable.
  for (auto& [k, v] : extra_env) env[k] = v;
  std::vector<std::string> env_strings;
  // Only variables with a value reach the child; the map keeps them sorted by name.
  for (auto& [k, v] : env) {
    if (v) env_strings.push_back(k + "=" + *v);
  }
  // envp points into env_strings, so both must stay alive until posix_spawn has returned.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child, so the child cannot hold its own
  // stdin open. The dup2 actions give the child plain fds 0 and 1. On failure, no child or reader
  // exists and both fds stay -1.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads stdin from in_pipe[0] and writes stdout to out_pipe[1]; its stderr is
  // inherited.
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  std::string path = cmdhost_path();
  char* argv[] = {path.data(), nullptr};
  // posix_spawn reports its error as the return value rather than through errno, hence
  // strerror(rc) below.
  int rc = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The child's ends were closed just above. Without that, read_loop would never see end of file
  // after the child exits, and the child would never see end of input.
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  // The fds are kept even on failure so that the destructor closes them; with no reader started,
  // later waits end by time-out.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(rc);
    pid_ = -1;
    return;
  }
  reader_ = std::thread([this] { read_loop(); });
}

// Closing stdin first signals end of input. The child then gets 50 polls of 20 ms (about one
// second) before SIGKILL. A set exit_code_ means wait_exit already reaped it.
CmdHost::~CmdHost() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
  if (pid_ > 0 && !exit_code_) {
    // Give it a moment to finish after end of input, then stop it.
    for (int i = 0; i < 50; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(20000);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Joined only after the child is gone, because the reader stops only at end of file; out_fd_ is
  // closed after the join so the reader never reads a closed fd.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  // Reported at the end so that every answer and event read during the test has been checked.
  for (const auto& problem : contract_problems_) ADD_FAILURE() << "pelko-cmdhost answered against the contract: " << problem;
}

// Appends each chunk to buf and handles every complete line; a trailing partial line stays in buf
// for the next read.
void CmdHost::read_loop() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0, nl;
    while ((nl = buf.find('\n', start)) != std::string::npos) {
      std::string line = buf.substr(start, nl - start);
      start = nl + 1;
      // Parsing without exceptions; lines that are not JSON objects are still kept in lines_.
      auto v = nlohmann::ordered_json::parse(line, nullptr, false);
      std::lock_guard lk(mu_);
      lines_.push_back(line);
      if (v.is_discarded() || !v.is_object()) continue;
      if (v.contains("event")) {
        HostEvent e;
        e.name = v["event"].get<std::string>();
        e.payload = v["payload"];
        auto problem = ContractShapes::repository().check_event(e.name, e.payload);
        if (!problem.empty()) contract_problems_.push_back(std::move(problem));
        // Takes the payload text as written. This works only when payload is the last key and the
        // line ends with '}'. The offset 11 is the length of ,"payload":, so
        // {"event":"x","payload":{"a":1}} gives {"a":1}.
        auto p = line.find(",\"payload\":");
        if (p != std::string::npos) e.raw = line.substr(p + 11, line.size() - (p + 11) - 1);
        events_.push_back(std::move(e));
      } else if (v.contains("id") && v["id"].is_number_integer()) {
        HostReply r;
        int id = v["id"].get<int>();
        // For id 3 the prefix is {"id":3,"ok":. raw is set only when the line starts exactly with
        // it: {"id":3,"ok":null} gives null.
        std::string prefix = "{\"id\":" + std::to_string(id) + ",\"ok\":";
        if (v.contains("ok")) {
          r.ok = true;
          r.value = v["ok"];
          // Only calls recorded by send_line have a known command, so only their answers are
          // checked against its shape.
          auto cmd = commands_.find(id);
          if (cmd != commands_.end()) {
            auto problem = ContractShapes::repository().check_answer(cmd->second, r.value);
            if (!problem.empty()) contract_problems_.push_back(std::move(problem));
          }
          if (line.rfind(prefix, 0) == 0) r.raw = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        } else if (v.contains("err") && v["err"].is_string()) {
          r.error = v["err"].get<std::string>();
        }
        // A second reply with the same id replaces the first.
        replies_[id] = std::move(r);
      }
      // Waiters are woken on every line, including events, and each re-checks its own condition.
      cv_.notify_all();
    }
    buf.erase(0, start);
  }
  // Reached on end of file or a read error; setting eof_ lets wait return early instead of running
  // out its limit.
  std::lock_guard lk(mu_);
  eof_ = true;
  cv_.notify_all();
}

// Lines that parse as an object with an integer id and a string cmd are recorded too, so answers
// to hand-written calls are still shape-checked.
void CmdHost::send_line(const std::string& line) {
  auto call = nlohmann::json::parse(line, nullptr, false);
  if (call.is_object() && call.contains("id") && call["id"].is_number_integer() && call.contains("cmd") &&
      call["cmd"].is_string()) {
    std::lock_guard lk(mu_);
    commands_[call["id"].get<int>()] = call["cmd"].get<std::string>();
  }
  std::string l = line + "\n";
  const char* p = l.data();
  size_t left = l.size();
  // Loops over partial writes and retries on EINTR; any other failure fails the test and drops the
  // rest of the line.
  while (left > 0) {
    ssize_t n = ::write(in_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cmdhost input closed";
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// next_id_ is not guarded by mu_, so ids must be taken from one thread; they start at 1.
int CmdHost::send(const std::string& cmd, const std::string& args_json) {
  int id = next_id_++;
  // args_json goes in verbatim and must already be valid JSON; only cmd is quoted.
  send_line("{\"id\":" + std::to_string(id) + ",\"cmd\":" + jstr(cmd) + ",\"args\":" + args_json + "}");
  return id;
}

int CmdHost::send_raw(const std::string& cmd, const std::string& body) {
  int id = next_id_++;
  // The body is sent as a JSON string under "raw" instead of as parsed arguments.
  send_line("{\"id\":" + std::to_string(id) + ",\"cmd\":" + jstr(cmd) + ",\"raw\":" + jstr(body) + "}");
  return id;
}

// Returns a copy. On time-out or end of output, it fails the test and returns a default reply with
// ok false and empty texts.
HostReply CmdHost::wait(int id, std::chrono::seconds limit) {
  std::unique_lock lk(mu_);
  bool got = cv_.wait_for(lk, limit, [&] { return replies_.count(id) > 0 || eof_; });
  if (!got || replies_.count(id) == 0) {
    ADD_FAILURE() << "no answer for call " << id << (eof_ ? " (cmdhost ended)" : " (time-out)");
    return {};
  }
  return replies_[id];
}

bool CmdHost::answered(int id) {
  std::lock_guard lk(mu_);
  return replies_.count(id) > 0;
}

std::vector<HostEvent> CmdHost::events(const std::string& name) {
  std::lock_guard lk(mu_);
  std::vector<HostEvent> out;
  for (auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<std::string> CmdHost::lines() {
  std::lock_guard lk(mu_);
  return lines_;
}

// Closing input lets a child that reads until end of stdin exit. The child is polled every 10 ms.
// A signal death counts as -1, and the result is cached for later calls. On time-out, -1 is
// returned and the child is left running for the destructor.
int CmdHost::wait_exit(bool close_input, std::chrono::seconds limit) {
  if (close_input && in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  if (exit_code_) return *exit_code_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // Everything the child wrote is in the pipe; let the reader take all of it in.
      std::unique_lock lk(mu_);
      // Waits, up to the same deadline, for the reader to reach end of file, so that lines() and
      // events() hold the whole output.
      cv_.wait_until(lk, deadline, [&] { return eof_; });
      return *exit_code_;
    }
    ::usleep(10000);
  }
  return -1;
}

std::string CmdHost::data_dir() const { return (dir_ / "appdata" / "Pelko").string(); }
std::string CmdHost::home() const { return (dir_ / "home").string(); }

}  // namespace pelko::test
