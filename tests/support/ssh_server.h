// Throwaway SSH servers for tests and benchmarks: OpenSSH sshd, Dropbear or AsyncSSH's server
// (scripts/fixtures/asyncssh_server.py) on 127.0.0.1 at a free port, with host keys and configuration in a temporary folder, stopped by pid when the
// object goes. Each instance is independent, so many may run at once (ctest -j8).
//
// Users (created once per machine by scripts/fixtures/ssh-users, root only):
//   password_user() / password()  log in with a password
//   key_user() with key_path(...)  log in with a key (ed25519, ECDSA, RSA; OpenSSH format,
//                                   plain or encrypted with passphrase()); pem_key_path() is an
//                                   RSA key in the old PEM format, which the program refuses.
// The user key files are shared by every fixture: copy them before changing them.
//
// Usage in a test:
//   auto srv = SshServer::start(SshServer::Kind::OpenSSH);
//   ASSERT_TRUE(srv) << SshServer::last_error();
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace pelko::test {

enum class KeyType { Ed25519, Ecdsa, Rsa };

struct SshServerOptions {
  int max_sessions = 0;        // OpenSSH: MaxSessions (0 = server default)
  std::string force_command;   // OpenSSH: ForceCommand
  std::string log_level;       // OpenSSH: LogLevel of dir()/server.log (the fixture's: ERROR)
  bool no_sftp = false;        // OpenSSH, AsyncSSH: no sftp subsystem
  bool no_pty = false;         // OpenSSH, AsyncSSH: PTY requests are refused
  bool refuse_shell = false;   // AsyncSSH: shell and exec requests are refused (SFTP only)
  // AsyncSSH: a misbehaving SFTP server, keyed by path names: a folder whose path holds
  // "pelko-hostile" lists extra entries with hostile names, one holding "pelko-endless"
  // lists without end, and a request on a path holding "pelko-stall" is never answered.
  bool scripted = false;
};

class SshServer {
 public:
  enum class Kind { OpenSSH, Dropbear, AsyncSSH };

  // Starts a server; null on failure, with the reason in last_error().
  static std::unique_ptr<SshServer> start(Kind kind, SshServerOptions options = {});
  static std::string last_error();

  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  Kind kind() const { return kind_; }
  const char* kind_name() const { return kind_name(kind_); }
  static const char* kind_name(Kind kind);
  // The name a parameterised test gets for each kind: "OpenSSH", "Dropbear", "AsyncSSH".
  static std::string test_name(Kind kind);
  std::string host() const { return "127.0.0.1"; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_path_; }

  std::string password_user() const { return "pelko-pw"; }
  std::string password() const;
  std::string key_user() const { return "pelko-key"; }
  std::string key_path(KeyType type, bool encrypted = false) const;
  std::string pem_key_path() const;
  std::string passphrase() const;
  std::string authorized_keys_dir() const { return key_dir_; }

  // The server's host key fingerprint, "SHA256:" + unpadded Base64 (the form the program stores).
  const std::string& fingerprint() const { return fingerprint_; }

  // Stops the server and starts it again on the same port with a new host key.
  bool restart_with_new_host_key();
  // Stops the server (and every process it started) now.
  void stop();
  // How many processes the server has started and that still run (one set per connection:
  // its handlers and the user's shell or command).
  size_t child_process_count() const;
  // SIGSTOP / SIGCONT to the server and all its children (open connections stop answering).
  void pause();
  void resume();

 private:
  SshServer(Kind kind, SshServerOptions options);
  bool launch(bool new_host_key, std::string& error);

  Kind kind_;
  SshServerOptions options_;
  TempDir dir_;
  std::string dir_path_;
  std::string key_dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string fingerprint_;
};

// A port on 127.0.0.1 where nothing listens (probed, then released).
uint16_t unused_port();

// A TCP listener on 127.0.0.1 that accepts connections and never sends a byte.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A TCP listener on 127.0.0.1 that accepts each connection and ends it at once (an orderly
// end, then it reads until the client goes), as a service that is not SSH, or a server
// turning this client away, does.
class HangUpListener {
 public:
  HangUpListener();
  ~HangUpListener();
  HangUpListener(const HangUpListener&) = delete;
  HangUpListener& operator=(const HangUpListener&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Path of a fixture script under scripts/fixtures.
std::string fixture_script(const std::string& name);

}  // namespace pelko::test
