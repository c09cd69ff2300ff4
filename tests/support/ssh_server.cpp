/*
 * Starts and controls throwaway SSH servers by running the fixture shell scripts as child
 * processes. start() gets the shared key folder from the ssh-users script, then tries up to five
 * free ports with launch(). launch() spawns the ssh-server script with its output sent to
 * server.log, and polls until the script has written a fingerprint and something accepts on the
 * port. It then checks through /proc that the listening socket belongs to its own process tree.
 * stop(), pause() and resume() signal that whole tree, found by walking parent ids in /proc;
 * failures are reported through one mutex-guarded last-error string.
 */
#include "support/ssh_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

extern char** environ;

namespace pelko::test {
namespace {

constexpr const char* kPassword = "pelko-test-password";
constexpr const char* kPassphrase = "pelko-test-phrase";

// One error string for every server in the process, so the latest failure wins; the mutex lets
// last_error() run on any thread.
std::mutex g_err_mu;
std::string g_last_error;

void set_error(std::string e) {
  std::lock_guard<std::mutex> l(g_err_mu);
  g_last_error = std::move(e);
}

// Runs the command through the shell and returns its standard output with trailing newlines
// removed; for example "/k/keys\n" gives "/k/keys". It returns "" when popen fails or the command
// prints nothing.
std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool port_accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Children of `root`, recursively, from /proc.
std::vector<pid_t> descendants(pid_t root) {
  // The parent id is parsed after the last ')' because the command name in parentheses may itself
  // hold spaces or ')'.
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, ppid
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      // Entries such as "self" parse as 0 and are skipped, so only process folders are read.
      pid_t p = static_cast<pid_t>(atoi(e->d_name));
      if (p <= 0) continue;
      std::ifstream st("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      if (!std::getline(st, line)) continue;
      auto rp = line.rfind(')');
      if (rp == std::string::npos) continue;
      char state;
      int ppid = 0;
      if (sscanf(line.c_str() + rp + 1, " %c %d", &state, &ppid) != 2) continue;
      all.emplace_back(p, ppid);
    }
    closedir(d);
  }
  std::vector<pid_t> out;
  // Passes repeat until one adds nothing, so a grandchild listed before its parent is still found;
  // `root` itself is never in the result.
  std::set<pid_t> frontier{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto& [p, pp] : all) {
      if (frontier.count(pp) && !frontier.count(p)) {
        frontier.insert(p);
        out.push_back(p);
        grew = true;
      }
    }
  }
  return out;
}

// Whether the socket listening on 127.0.0.1:`port` (or on every address) is one that `root`
// or a process it started holds open, as the kernel tells it: the socket's inode from
// /proc/net/tcp{,6}, found among the processes' descriptors. Another test's server that was
// handed the same free port answers there too, with another host key.
bool listened_by(pid_t root, uint16_t port) {
  // Inodes are stored in readlink's "socket:[N]" form so that descriptor targets can be matched
  // directly.
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      char local[64] = {0}, remote[64] = {0}, state[8] = {0};
      unsigned long inode = 0;
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
      if (sscanf(line.c_str(), " %*s %63s %63s %7s %*s %*s %*s %*s %*s %lu", local, remote, state, &inode) != 4)
        continue;
      const char* colon = strrchr(local, ':');
      // Only sockets in the LISTEN state (0A) count, and the match is on the port alone. For
      // example, local "0100007F:1F90" has hex port 1F90, which is 8080.
      if (!colon || strcmp(state, "0A") != 0) continue;
      if (strtoul(colon + 1, nullptr, 16) == port) inodes.insert("socket:[" + std::to_string(inode) + "]");
    }
  }
  if (inodes.empty()) return false;
  std::vector<pid_t> procs = descendants(root);
  // descendants() leaves out the root, so it is added here.
  procs.push_back(root);
  for (pid_t p : procs) {
    const std::string fds = "/proc/" + std::to_string(p) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d) continue;
    bool found = false;
    while (dirent* e = readdir(d)) {
      char target[128];
      // readlink does not add a terminator; one byte is kept free for the one written next.
      ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = 0;
      if (inodes.count(target)) {
        found = true;
        break;
      }
    }
    closedir(d);
    if (found) return true;
  }
  return false;
}

}  // namespace

std::string fixture_script(const std::string& name) {
  return std::string(PELKO_SOURCE_DIR) + "/scripts/fixtures/" + name;
}

const char* SshServer::kind_name(Kind kind) {
  switch (kind) {
    case Kind::OpenSSH: return "openssh";
    case Kind::Dropbear: return "dropbear";
    case Kind::AsyncSSH: return "asyncssh";
  }
  return "openssh";
}

std::string SshServer::test_name(Kind kind) {
  switch (kind) {
    case Kind::OpenSSH: return "OpenSSH";
    case Kind::Dropbear: return "Dropbear";
    case Kind::AsyncSSH: return "AsyncSSH";
  }
  return "OpenSSH";
}

std::string SshServer::last_error() {
  std::lock_guard<std::mutex> l(g_err_mu);
  return g_last_error;
}

// The kernel picks a free port for a bind to port 0, and the socket is then closed. The port can
// be taken by someone else before the server binds it, which is why start() retries and launch()
// checks who listens.
uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

SshServer::SshServer(Kind kind, SshServerOptions options)
    : kind_(kind), options_(std::move(options)), dir_("pelko-sshd"), dir_path_(dir_.str()) {}

std::unique_ptr<SshServer> SshServer::start(Kind kind, SshServerOptions options) {
  std::unique_ptr<SshServer> s(new SshServer(kind, std::move(options)));
  s->key_dir_ = run_capture(fixture_script("ssh-users"));
  if (s->key_dir_.empty()) {
    set_error("scripts/fixtures/ssh-users failed (root needed)");
    return nullptr;
  }
  std::string err;
  // Only the first attempt asks for a new host key. err keeps the reason from the last attempt.
  for (int attempt = 0; attempt < 5; ++attempt) {
    s->port_ = unused_port();
    if (s->launch(attempt == 0, err)) return s;
  }
  set_error(err);
  return nullptr;
}

bool SshServer::launch(bool new_host_key, std::string& error) {
  std::vector<std::string> args = {fixture_script("ssh-server"), kind_name(), dir_path_,
                                   std::to_string(port_)};
  if (new_host_key) args.push_back("--new-host-key");
  // Options go only to the server kinds that support them; any other option is dropped without
  // notice.
  if (kind_ == Kind::OpenSSH) {
    if (options_.max_sessions > 0) {
      args.push_back("--max-sessions");
      args.push_back(std::to_string(options_.max_sessions));
    }
    if (!options_.force_command.empty()) {
      args.push_back("--force-command");
      args.push_back(options_.force_command);
    }
    if (!options_.log_level.empty()) {
      args.push_back("--log-level");
      args.push_back(options_.log_level);
    }
  }
  if (kind_ != Kind::Dropbear) {
    if (options_.no_sftp) args.push_back("--no-sftp");
    if (options_.no_pty) args.push_back("--no-pty");
  }
  if (kind_ == Kind::AsyncSSH) {
    if (options_.refuse_shell) args.push_back("--refuse-shell");
    if (options_.scripted) args.push_back("--scripted");
  }
  // argv points into the strings in `args`, so `args` must outlive posix_spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The previous run's fingerprint must not pass for this one's while the script starts.
  ::unlink((dir_path_ + "/fingerprint").c_str());
  // The log is opened for appending, so output from earlier launches in this folder stays.
  std::string log = dir_path_ + "/server.log";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Standard error goes to the same log, after standard output is opened on it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of 0 puts the script in a new group whose id is its own pid.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // posix_spawn does no PATH search; argv[0] is the script's full path.
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error = "spawn ssh-server failed";
    return false;
  }
  // pid_ is set before the wait so that stop() can kill the script if startup fails.
  pid_ = pid;

  // Generous: key generation and a loaded machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      error = std::string("ssh server exited at start: ") + text;
      return false;
    }
    std::ifstream fp(dir_path_ + "/fingerprint");
    std::string f;
    // Ready means both a "SHA256:" fingerprint line and a port that accepts; until both hold,
    // polling goes on every 20 ms for up to 60 s.
    if (std::getline(fp, f) && f.rfind("SHA256:", 0) == 0 && port_accepts(port_)) {
      if (!listened_by(pid_, port_)) {
        // the free port was handed to another server as well: ours could not take it
        error = "port " + std::to_string(port_) + " is another server's";
        stop();
        return false;
      }
      fingerprint_ = f;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error = "ssh server did not start listening in time";
  stop();
  return false;
}

void SshServer::stop() {
  if (pid_ <= 0) return;
  // Stopped processes are continued first so that the script can act on SIGTERM. Its descendants
  // get SIGKILL at once, and the script gets 200 × 10 ms, about 2 s, before SIGKILL. Setting pid_
  // to -1 makes a second call do nothing.
  resume();
  for (pid_t c : descendants(pid_)) ::kill(c, SIGKILL);
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

SshServer::~SshServer() { stop(); }

bool SshServer::restart_with_new_host_key() {
  // port_ is kept, so the server comes back on the same port. Up to 50 tries 100 ms apart give it
  // about 5 s.
  stop();
  std::string err;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (launch(true, err)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  set_error(err);
  return false;
}

size_t SshServer::child_process_count() const {
  if (pid_ <= 0) return 0;
  size_t n = 0;
  for (pid_t c : descendants(pid_)) {
    // Zombies are gone as far as the server's work is concerned.
    std::ifstream st("/proc/" + std::to_string(c) + "/stat");
    std::string line;
    if (!std::getline(st, line)) continue;
    auto rp = line.rfind(')');
    // In "pid (comm) S …" the state letter sits two characters after the last ')'; 'Z' marks a
    // zombie.
    if (rp != std::string::npos && rp + 2 < line.size() && line[rp + 2] == 'Z') continue;
    ++n;
  }
  return n;
}

void SshServer::pause() {
  // The root is stopped before its children are listed, so it cannot start new ones after the list
  // is read. resume() does the reverse, continuing the children before the root.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  for (pid_t c : descendants(pid_)) ::kill(c, SIGSTOP);
}

void SshServer::resume() {
  if (pid_ <= 0) return;
  for (pid_t c : descendants(pid_)) ::kill(c, SIGCONT);
  ::kill(pid_, SIGCONT);
}

std::string SshServer::password() const { return kPassword; }
std::string SshServer::passphrase() const { return kPassphrase; }

std::string SshServer::key_path(KeyType type, bool encrypted) const {
  // Any type other than Ed25519 or Ecdsa maps to id_rsa; for example, Ecdsa encrypted gives
  // <key_dir_>/id_ecdsa_pass.
  const char* base = type == KeyType::Ed25519 ? "id_ed25519" : type == KeyType::Ecdsa ? "id_ecdsa" : "id_rsa";
  return key_dir_ + "/" + base + (encrypted ? "_pass" : "");
}

std::string SshServer::pem_key_path() const { return key_dir_ + "/id_rsa_pem"; }

namespace {

// A listening socket on 127.0.0.1 at a port the system picks; stores that port in `port`.
int listen_on_loopback(uint16_t& port) {
  // The kernel completes connections into the backlog of 16 even when nothing calls accept, so
  // clients connect and then hear nothing.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

SilentListener::SilentListener() {
  fd_ = listen_on_loopback(port_);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

HangUpListener::HangUpListener() {
  fd_ = listen_on_loopback(port_);
  // The thread gets a copy of the descriptor, not the object.
  thread_ = std::thread([fd = fd_] {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // Interrupted or aborted accepts are retried; any other failure ends the thread, which is
        // how the destructor stops it.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      // An orderly end (FIN, not a reset): what the client sent is read until it goes.
      ::shutdown(c, SHUT_WR);
      char sink[4096];
      while (::read(c, sink, sizeof sink) > 0) {
      }
      ::close(c);
    }
  });
}

HangUpListener::~HangUpListener() {
  ::shutdown(fd_, SHUT_RDWR);  // wakes accept4, which then fails
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

}  // namespace pelko::test
