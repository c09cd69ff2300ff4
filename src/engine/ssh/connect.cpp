// Connection::open: resolve, TCP connect (every address in turn), SSH handshake under the
// connect limit, host-key check, login. Runs on the new connection's owner thread (the
// caller only resolves and waits), so libssh is touched by that thread alone.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <variant>

#include "engine/engine_error.h"
#include "engine/ssh/connection_impl.h"
#include "engine/ssh/host_key.h"
#include "engine/ssh/private_key.h"
#include "util/log.h"
#include "util/base64.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace pelko::ssh {

using engine::EngineError;
using engine::KeyAuth;
using engine::PasswordAuth;

namespace {

// Host-key algorithms in a fixed order, so one server always shows the same key.
constexpr const char* kHostKeyOrder =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
    "rsa-sha2-512,rsa-sha2-256";
// RSA keys sign with SHA-2 when the server advertises it (server-sig-algs), and fall back
// to "ssh-rsa" only for servers that offer nothing else.
constexpr const char* kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
    "rsa-sha2-512,rsa-sha2-256,ssh-rsa";

struct Address {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_UNSPEC;
};

// The commonest connect failures say in words what happened; the system's or the SSH
// library's own text follows, as the cause.
constexpr struct {
  int err;                // errno of the TCP connect, 0 for a library text
  std::string_view text;  // the library text (substring), when err is 0
  std::string_view meaning;
} kKnownFailures[] = {
    {ECONNREFUSED, {}, "对方拒绝连接（这个端口上没有服务在监听，或被防火墙拒绝）"},
    {ETIMEDOUT, {}, "主机没有应答（地址不对、主机已关机或被防火墙拦下）"},
    {EHOSTUNREACH, {}, "主机不可达（没有通往它的网络路径，或被防火墙拦下）"},
    {ENETUNREACH, {}, "网络不可达（本机没有通往这个地址的网络）"},
    {ECONNRESET, {}, "连接被对方重置（端口上的服务可能不是 SSH，或服务器拒绝了本机）"},
    {0, "Socket error: disconnected", "服务器在握手完成前断开了连接（端口上的服务可能不是 SSH，或服务器拒绝了本机）"},
    {0, "Connection reset by peer", "连接被对方重置（端口上的服务可能不是 SSH，或服务器拒绝了本机）"},
};

// "TCP/SSH 握手失败: " with the failure's meaning in front of `why` when it is a known one.
std::string handshake_failure(int err, std::string_view why) {
  for (const auto& k : kKnownFailures) {
    bool match = k.err != 0 ? k.err == err : why.find(k.text) != std::string_view::npos;
    if (match) return EngineError::connect(fill("TCP/SSH 握手失败: {}: {}", k.meaning, why)).display_text();
  }
  return EngineError::connect(fill("TCP/SSH 握手失败: {}", why)).display_text();
}

// What a resolver failure means, in front of the resolver's own text.
std::string_view resolve_meaning(int rc) {
  switch (rc) {
    case EAI_NONAME: return "找不到这个主机名（检查拼写，或确认它在 DNS 或 /etc/hosts 中）: ";
#ifdef EAI_NODATA
    case EAI_NODATA: return "这个主机名没有可用的地址: ";
#endif
    case EAI_AGAIN: return "DNS 暂时没有答复（检查网络后重试）: ";
    default: return "";
  }
}

Result<std::vector<Address>> resolve(const std::string& host, uint16_t port) {
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return EngineError::connect(fill("地址解析失败: {}{}", resolve_meaning(rc), why)).to_error();
  }
  std::vector<Address> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    Address a;
    std::memcpy(&a.addr, p->ai_addr, p->ai_addrlen);
    a.len = p->ai_addrlen;
    a.family = p->ai_family;
    out.push_back(a);
  }
  freeaddrinfo(res);
  if (out.empty()) return EngineError::connect("无可用地址").to_error();
  return out;
}

int ms_until(Clock::time_point deadline) {
  auto d = deadline - Clock::now();
  if (d <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

// "连接超时（15 秒内未完成握手）" with the limit actually in force ("1.5" for 1500 ms).
std::string timeout_text(std::chrono::milliseconds limit) {
  std::string secs = std::to_string(limit.count() / 1000);
  if (auto frac = limit.count() % 1000; frac != 0) {
    std::string digits = std::to_string(1000 + frac).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    secs += "." + digits;
  }
  return EngineError::connect(fill("连接超时（{} 秒内未完成握手）", secs)).display_text();
}

// Non-blocking TCP connect to each address in turn until one answers or the deadline passes.
// Returns the socket, or the failure display text.
Result<int> tcp_connect(const std::vector<Address>& addrs, Clock::time_point deadline,
                        std::chrono::milliseconds limit) {
  std::string last_error = "no address";
  int last_errno = 0;
  for (const Address& a : addrs) {
    unique_fd fd(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
      last_errno = errno;
      last_error = std::strerror(last_errno);
      continue;
    }
    int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.len);
    if (rc != 0 && errno != EINPROGRESS) {
      last_errno = errno;
      last_error = std::strerror(last_errno);
      continue;
    }
    if (rc != 0) {
      pollfd p{fd.get(), POLLOUT, 0};
      int pr;
      do {
        pr = ::poll(&p, 1, ms_until(deadline));
      } while (pr < 0 && errno == EINTR);
      if (pr == 0) return Err(timeout_text(limit));
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last_errno = err;
        last_error = std::strerror(err);
        continue;
      }
    }
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd.release();  // from here the session owns it (free_session)
  }
  return Err(handshake_failure(last_errno, last_error));
}

// Waits until the session's socket is ready for what libssh is waiting on.
void wait_socket(ssh_session s, int fd, int timeout_ms) {
  short ev = POLLIN;
  if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) ev |= POLLOUT;
  pollfd p{fd, ev, 0};
  (void)::poll(&p, 1, std::min(timeout_ms, 200));
}

// The client options every connection runs with. Each one backs a promise (no
// ~/.ssh/config, our own known hosts, a fixed host-key order so fingerprints do not change,
// Nagle off, rekey limits), so one libssh refuses fails the connect rather than being
// dropped silently. Returns the name of the refused option.
std::optional<std::string> set_options(ssh_session s, const ConnectOptions& o, int fd) {
  int no = 0, yes = 1;
  std::string host = o.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned int port = o.port;
  uint64_t rekey_bytes = uint64_t{1} << 30;
  uint32_t rekey_secs = 3600;
  struct Option {
    ssh_options_e which;
    const void* value;
    const char* name;
  } options[] = {
      {SSH_OPTIONS_PROCESS_CONFIG, &no, "process config"},
      {SSH_OPTIONS_HOST, host.c_str(), "host"},
      {SSH_OPTIONS_PORT, &port, "port"},
      {SSH_OPTIONS_USER, o.user.c_str(), "user"},
      {SSH_OPTIONS_KNOWNHOSTS, "/dev/null", "known hosts"},
      {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null", "global known hosts"},
      {SSH_OPTIONS_HOSTKEYS, kHostKeyOrder, "host key order"},
      {SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyTypes, "public key types"},
      {SSH_OPTIONS_NODELAY, &yes, "nodelay"},
      {SSH_OPTIONS_REKEY_DATA, &rekey_bytes, "rekey data"},
      {SSH_OPTIONS_REKEY_TIME, &rekey_secs, "rekey time"},
      {SSH_OPTIONS_FD, &fd, "socket"},
  };
  for (const Option& opt : options) {
    if (ssh_options_set(s, opt.which, opt.value) != SSH_OK) return std::string(opt.name);
  }
  return std::nullopt;
}

// Everything up to a logged-in session. On success impl.session is set.
Result<Connection::Opened> establish(Connection::Impl& impl, const std::vector<Address>& addrs) {
  const ConnectOptions& o = impl.opts;
  auto deadline = Clock::now() + o.connect_limit;

  auto fd = tcp_connect(addrs, deadline, o.connect_limit);
  if (!fd) return Err(fd.error());

  ssh_session s = ssh_new();
  if (!s) {
    ::close(*fd);
    return EngineError::connect("TCP/SSH 握手失败: out of memory").to_error();
  }
  impl.session = s;
  impl.sock_fd = *fd;
  struct stat st {};
  if (::fstat(*fd, &st) == 0) impl.sock_ino = st.st_ino;
  if (auto refused = set_options(s, o, *fd)) {
    return EngineError::connect(fill("TCP/SSH 握手失败: libssh refused the option {}", *refused)).to_error();
  }
  ssh_set_blocking(s, 0);
  ssh_set_counters(s, &impl.counter, nullptr);

  for (;;) {
    int rc = ssh_connect(s);
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR) return Err(handshake_failure(0, ssh_get_error(s)));
    int left = ms_until(deadline);
    if (left == 0) return Err(timeout_text(o.connect_limit));
    wait_socket(s, *fd, left);
  }

  // Host key.
  ssh_key server_key = nullptr;
  if (ssh_get_server_publickey(s, &server_key) != SSH_OK || !server_key) {
    return EngineError::connect(fill("TCP/SSH 握手失败: {}", ssh_get_error(s))).to_error();
  }
  unsigned char* hash = nullptr;
  size_t hash_len = 0;
  int hrc = ssh_get_publickey_hash(server_key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len);
  ssh_key_free(server_key);
  if (hrc != SSH_OK) {
    return EngineError::connect(fill("TCP/SSH 握手失败: {}", "cannot hash the server key")).to_error();
  }
  std::string fp = "SHA256:" + base64_encode_unpadded(std::string_view(reinterpret_cast<char*>(hash), hash_len));
  ssh_clean_pubkey_hash(&hash);
  HostKeyCheck check = verify_host_key(o.known_hosts, fill("{}:{}", o.host, o.port), fp);
  if (check.previous) {
    return EngineError::connect(changed_host_key_message(*check.previous, check.fingerprint)).to_error();
  }

  // Login. No limit of its own; a server that stops answering is given up after as long as
  // keep-alive would take to notice it.
  auto auth_deadline = Clock::now() + o.keepalive_interval * (o.keepalive_max + 1);
  auto wait_auth = [&](auto&& call) -> int {
    for (;;) {
      int rc = call();
      if (rc != SSH_AUTH_AGAIN) return rc;
      int left = ms_until(auth_deadline);
      if (left == 0) return SSH_AUTH_ERROR;
      wait_socket(s, *fd, left);
    }
  };
  if (auto* pw = std::get_if<PasswordAuth>(&o.auth)) {
    int rc = wait_auth([&] { return ssh_userauth_password(s, nullptr, pw->password.c_str()); });
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return EngineError::ssh("用户名或密码错误").to_error();
    if (rc != SSH_AUTH_SUCCESS) return EngineError::ssh(fill("密码认证失败: {}", ssh_get_error(s))).to_error();
  } else {
    const auto& k = std::get<KeyAuth>(o.auth);
    auto key = load_private_key(k.key_path, k.passphrase);
    if (!key) return EngineError::connect(key.error()).to_error();
    int rc = wait_auth([&] { return ssh_userauth_publickey(s, nullptr, key->get()); });
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return EngineError::ssh("公钥认证被拒绝").to_error();
    if (rc != SSH_AUTH_SUCCESS) return EngineError::ssh(fill("公钥认证失败: {}", ssh_get_error(s))).to_error();
  }

  Connection::Opened out;
  out.fingerprint = check.fingerprint;
  out.newly_stored = check.newly_stored;
  return out;
}

}  // namespace

Result<Connection::Opened> Connection::open(ConnectOptions options) {
  auto addrs = resolve(options.host, options.port);
  if (!addrs) return Err(addrs.error());

  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  impl->wake_fd.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!impl->wake_fd) return EngineError::connect(fill("TCP/SSH 握手失败: {}", std::strerror(errno))).to_error();
  Impl* ip = impl.get();
  std::shared_ptr<Connection> conn(new Connection(std::move(impl)));
  ip->self = conn;
  ip->keep = conn;

  std::promise<Result<Opened>> result;
  auto future = result.get_future();
  ip->thread = std::thread([ip, addrs = std::move(*addrs), &result]() mutable {
    ip->owner_id = std::this_thread::get_id();
    ip->assert_owner();
    auto r = establish(*ip, addrs);
    std::shared_ptr<Connection> keep = std::move(ip->keep);
    if (!r) {
      ip->free_session();
      {
        std::lock_guard<std::mutex> l(ip->mu);
        ip->accepting = false;
        ip->exited = true;
      }
      ip->exited_cv.notify_all();
      result.set_value(std::move(r));
      return;  // open() joins this thread
    }
    ip->alive = true;
    r->connection = keep;
    result.set_value(std::move(r));
    // `result` belongs to open(), which may be gone from here on.
    ip->run();
    {
      std::lock_guard<std::mutex> l(ip->mu);
      ip->exited = true;
    }
    ip->exited_cv.notify_all();
    keep.reset();  // may destroy the connection on this thread (it then detaches)
  });

  auto r = future.get();
  if (!r) {
    ip->thread.join();
    return r;
  }
  return r;
}

}  // namespace pelko::ssh
