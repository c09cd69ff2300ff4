// A TCP relay on 127.0.0.1 that delays every byte by a fixed time in each direction, so
// that benchmarks can measure clients over a long round trip without netem. Bandwidth is
// not limited: data read at time t is written at t + delay, in order.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelko::bench {

// Accepts connections on a loopback port and forwards each one to the upstream port. Each
// connection gets four threads: a reader and a writer for each direction, joined by a Pipe. The
// reader queues chunks stamped with a due time, and the writer sleeps until that time, then writes
// the chunk.
class DelayRelay {
 public:
  // sin_port is left zero, so the kernel picks a free port; getsockname reads it back for port().
  DelayRelay(uint16_t upstream_port, std::chrono::milliseconds delay) : upstream_(upstream_port), delay_(delay) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Order matters: closing the listener makes accept4 fail, so the acceptor ends and pumps_ and
  // fds_ stop growing before they are walked.
  ~DelayRelay() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    // shutdown, not close, wakes readers blocked in read (which returns 0) and makes writes fail,
    // so every pump can be joined. The descriptors are closed only after the joins, so no thread
    // uses a number that has been reused.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  uint16_t port() const { return port_; }

 private:
  struct Chunk {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  // Shared by one reader and one writer through shared_ptr. The reader sets eof when read returns
  // 0 or an error.
  struct Pipe {  // one direction
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Chunk> q;
    bool eof = false;
  };

  // TCP_NODELAY sends small chunks at their due time instead of holding them back, and the buffers
  // are 8 << 20 = 8 MiB.
  static void tune(int fd) {
    int one = 1, buf = 8 << 20;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  }

  void accept_loop() {
    while (!stop_) {
      // After the destructor closes the listener this fails, which ends the loop.
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      int u = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(upstream_);
      tune(c);
      tune(u);
      // A failed upstream connect drops only this client; accepting goes on.
      if (::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(u);
        continue;
      }
      // Only the acceptor thread touches fds_ and pumps_ until the destructor has joined it.
      fds_.push_back(c);
      fds_.push_back(u);
      auto fwd = std::make_shared<Pipe>(), back = std::make_shared<Pipe>();
      pumps_.emplace_back([this, c, fwd] { reader(c, fwd); });
      // Once the writer ends, the upstream side is half-closed so the peer sees end of file, while
      // the other direction keeps flowing.
      pumps_.emplace_back([this, u, fwd] { writer(u, fwd); ::shutdown(u, SHUT_WR); });
      pumps_.emplace_back([this, u, back] { reader(u, back); });
      pumps_.emplace_back([this, c, back] { writer(c, back); ::shutdown(c, SHUT_WR); });
    }
  }

  void reader(int fd, std::shared_ptr<Pipe> p) {
    std::vector<char> buf(1 << 20);
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      std::lock_guard lk(p->mu);
      if (n <= 0) {
        p->eof = true;
        p->cv.notify_all();
        return;
      }
      // The time is stamped when the data is read: with a 50 ms delay, bytes read at t = 1000 ms
      // are due at 1050 ms. The queue is in order and the stamps only grow, so the writer keeps
      // byte order.
      p->q.push_back({std::chrono::steady_clock::now() + delay_, std::string(buf.data(), static_cast<size_t>(n))});
      p->cv.notify_all();
    }
  }

  void writer(int fd, std::shared_ptr<Pipe> p) {
    for (;;) {
      Chunk c;
      {
        std::unique_lock lk(p->mu);
        p->cv.wait(lk, [&] { return !p->q.empty() || p->eof; });
        // Returns only when eof is set and the queue is empty, so data queued before the peer
        // closed is still delivered.
        if (p->q.empty()) return;
        c = std::move(p->q.front());
        p->q.pop_front();
      }
      // Sleeps outside the lock so the reader can keep queuing meanwhile.
      std::this_thread::sleep_until(c.due);
      const char* d = c.bytes.data();
      size_t left = c.bytes.size();
      while (left > 0) {
        ssize_t n = ::write(fd, d, left);
        // A failed write ends this direction, and the rest of the chunk and the queue are dropped.
        if (n <= 0) return;
        d += n;
        left -= static_cast<size_t>(n);
      }
    }
  }

  uint16_t upstream_;
  std::chrono::milliseconds delay_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
  std::vector<int> fds_;
};

}  // namespace pelko::bench
