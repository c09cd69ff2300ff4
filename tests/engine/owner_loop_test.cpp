// The owner loop's order of work: what a user waits on (post_urgent: keystrokes, output
// acknowledgements) runs ahead of bulk work posted before it, also when it arrives while
// a bulk task is running, and urgent work keeps its own order. Checked by recording the
// order, never by a clock.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ssh/connection.h"
#include "support/key_login.h"
#include "support/ssh_server.h"

namespace pelko::test {

namespace {

struct Order {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard<std::mutex> l(mu);
    seen.push_back(std::move(s));
  }
};

class OwnerLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = SshServer::start(SshServer::Kind::OpenSSH);
    ASSERT_TRUE(srv_) << SshServer::last_error();
    auto opened = ssh::Connection::open(key_login(*srv_));
    ASSERT_TRUE(opened.ok()) << opened.error();
    conn_ = opened->connection;
  }
  void TearDown() override {
    if (conn_) {
      conn_->close();
      conn_->wait_closed();
    }
  }
  // Waits until everything posted so far (both queues) has run.
  void settle() {
    std::promise<void> done;
    ASSERT_TRUE(conn_->post([&] { done.set_value(); }));
    done.get_future().wait();
  }
  std::unique_ptr<SshServer> srv_;
  std::shared_ptr<ssh::Connection> conn_;
};

}  // namespace

// From another thread while the loop is busy with bulk work: bulk work already queued
// waits for the urgent work posted after it; urgent work runs in its own order.
TEST_F(OwnerLoop, UrgentWorkOvertakesQueuedBulkWork) {
  Order order;
  std::promise<void> running, release;
  auto released = release.get_future().share();
  ASSERT_TRUE(conn_->post([&, released] {
    running.set_value();
    released.wait();  // holds the loop while the rest is posted
    order.add("bulk 1");
  }));
  running.get_future().wait();
  ASSERT_TRUE(conn_->post([&] { order.add("bulk 2"); }));
  ASSERT_TRUE(conn_->post_urgent([&] { order.add("key a"); }));
  ASSERT_TRUE(conn_->post([&] { order.add("bulk 3"); }));
  ASSERT_TRUE(conn_->post_urgent([&] { order.add("key b"); }));
  release.set_value();
  settle();
  EXPECT_EQ(order.seen, (std::vector<std::string>{"bulk 1", "key a", "key b", "bulk 2", "bulk 3"}));
}

// Posted from the owner thread itself (as a transfer's refill and a shell's pump are).
TEST_F(OwnerLoop, UrgentWorkPostedByBulkWorkRunsBeforeTheNextBulkTask) {
  Order order;
  std::promise<void> all_ran;
  // Both bulk tasks are queued together from the owner thread, so they run in one pass.
  ASSERT_TRUE(conn_->post([&] {
    conn_->post([&] {
      order.add("bulk 1");
      conn_->post([&] {
        order.add("bulk 3");
        all_ran.set_value();
      });
      conn_->post_urgent([&] { order.add("key"); });
    });
    conn_->post([&] { order.add("bulk 2"); });
  }));
  all_ran.get_future().wait();
  EXPECT_EQ(order.seen, (std::vector<std::string>{"bulk 1", "key", "bulk 2", "bulk 3"}));
}

// Once the connection has ended, urgent work is refused like any other.
TEST_F(OwnerLoop, UrgentWorkIsRefusedAfterTheEnd) {
  conn_->close();
  conn_->wait_closed();
  EXPECT_FALSE(conn_->post_urgent([] {}));
  conn_.reset();
}

// The link's round trip is taken from the server's confirmation of a channel: unknown
// before the first one, known once one was confirmed.
TEST_F(OwnerLoop, RoundTripIsKnownOnceAChannelWasConfirmed) {
  EXPECT_EQ(conn_->round_trip().count(), 0);
  std::promise<Status> opened;
  ASSERT_TRUE(conn_->post([&] {
    conn_->assert_owner_thread();
    ssh::ChannelCallbacks cb;
    cb.on_open = [&](Status s) { opened.set_value(std::move(s)); };
    conn_->open_channel(ssh::ChannelSpec{ssh::ChannelSpec::Kind::Exec, "true"}, std::move(cb));
  }));
  Status s = opened.get_future().get();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_GT(conn_->round_trip().count(), 0);
}

}  // namespace pelko::test
