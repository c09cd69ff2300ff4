// Reading the session-open request, engine error texts and the manager's maps.
#include <gtest/gtest.h>

#include "engine/engine_error.h"
#include "engine/open_request.h"
#include "engine/session/session.h"
#include "engine/session/session_manager.h"
#include "support/session_wait.h"
#include "util/json.h"

namespace pelko {

using engine::EngineError;
using engine::KeyAuth;
using engine::OpenRequest;
using engine::PasswordAuth;
using engine::decode_open_request;
using session::SessionManager;
using session::ShellQueue;
using session::ShellResize;
using session::ShellWrite;
using session::session_close;
using session::session_list_json;
using test::session_resize;
using test::session_write;

namespace {

// Parses the text and hands the JSON value to the request decoder; a parse failure is reported
// with EXPECT because ASSERT cannot be used in a function that returns a value.
Result<OpenRequest> read(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return decode_open_request(*v);
}

// Fields left out take defaults (120 columns, 32 rows), while an explicit zero is kept as given. A
// null passphrase decodes to an empty optional. The array form is positional, and its auth is
// itself an array such as ["key", path, passphrase].
TEST(OpenRequest, Reads) {
  auto r = read(R"({"id":"s1","host":"h","port":22,"user":"u","auth":{"kind":"password","password":"p"},"name":"x"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->cols, 120);
  EXPECT_EQ(r->rows, 32);
  EXPECT_EQ(std::get<PasswordAuth>(r->auth).password, "p");

  auto k = read(R"({"id":"s1","host":"h","port":22,"user":"u","cols":0,"rows":24,"auth":{"kind":"key","keyPath":"/k","passphrase":null}})");
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(k->cols, 0);
  EXPECT_EQ(k->rows, 24);
  EXPECT_FALSE(std::get<KeyAuth>(k->auth).passphrase.has_value());

  auto a = read(R"(["s1","h",22,"u",["key","/k","pp"]])");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*std::get<KeyAuth>(a->auth).passphrase, "pp");
}

// Each bad request must fail with exactly the listed text. When both the port and the auth kind
// are bad, the expected text names the auth kind. The array form accepts five elements, but
// rejects three (against the seven of the struct) and eight.
TEST(OpenRequest, Failures) {
  struct Case {
    const char* json;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"host":"h","port":22,"user":"u","auth":{"kind":"password","password":"p"}})", "missing field `id`"},
      {R"({"id":"s","host":"h","port":70000,"auth":{"kind":"password","password":"p"}})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"id":"s","host":"h","port":70000,"user":"u","auth":{"kind":"token"}})",
       "unknown variant `token`, expected `password` or `key`"},
      {R"({"id":"s","host":"h","port":22,"user":"u","auth":{"kind":"Password","password":"p"}})",
       "unknown variant `Password`, expected `password` or `key`"},
      {R"({"id":"s","host":"h","port":22,"user":"u","auth":{"kind":"key"}})", "missing field `keyPath`"},
      {R"({"id":"s","host":"h","port":22,"user":"u","cols":null,"auth":{"kind":"password","password":"p"}})",
       "invalid type: null, expected u16"},
      {R"(["s","h",22,"u",["password","p"],1,2,3])", "invalid length 8, expected fewer elements in array"},
      {R"(["s","h",22])", "invalid length 3, expected struct OpenRequest with 7 elements"},
  };
  for (auto& c : cases) {
    auto r = read(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.detail) << c.json;
  }
}

// Each error kind puts its own label before the detail text.
TEST(EngineError, DisplayTexts) {
  EXPECT_EQ(EngineError::ssh("x").display_text(), "SSH 错误: x");
  EXPECT_EQ(EngineError::connect("x").display_text(), "连接失败: x");
  EXPECT_EQ(EngineError::not_found("s9").display_text(), "会话不存在: s9");
  EXPECT_EQ(EngineError::internal("x").display_text(), "内部错误: x");
}

// add returns a flag that cancel or cancel_all sets; once an entry is removed, cancel reports
// false. Calls on an unknown session id return the not-found text, and a close of one simply
// returns.
TEST(SessionManager, TasksAndUnknownSessions) {
  NullEventSink sink;
  SessionManager m(sink);
  // Cancels reach the flags of the registry the manager holds (its rules: transfer_registry_test).
  auto flag = m.transfers().add("t1");
  EXPECT_TRUE(m.transfers().cancel("t1"));
  EXPECT_TRUE(flag->load());
  auto other = m.transfers().add("t2");
  m.transfers().cancel_all();
  EXPECT_TRUE(other->load());
  m.transfers().remove("t1");
  EXPECT_FALSE(m.transfers().cancel("t1"));

  EXPECT_EQ(m.session_sftp("nope").error(), "会话不存在: nope");
  EXPECT_EQ(m.session_exec("nope", "true", std::chrono::seconds(1)).error(), "会话不存在: nope");
  EXPECT_EQ(session_write(m, "nope", "x").error(), "会话不存在: nope");
  EXPECT_EQ(session_resize(m, "nope", 1, 1).error(), "会话不存在: nope");
  session_close(m, "nope");
  EXPECT_EQ(session_list_json(m.list()), "[]");
}

// Pushes with a null callback fill the queue to kCapacity. Pushes after that wait, and each pop
// admits the oldest waiter with true. close turns away every waiter still queued with false, and
// after it push_wait fails at once.
TEST(ShellQueue, FullQueueAdmitsWaitersInOrder) {
  ShellQueue q;
  for (size_t i = 0; i < ShellQueue::kCapacity; ++i) q.push(ShellWrite{std::to_string(i)}, nullptr);
  std::vector<int> admitted;
  q.push(ShellWrite{"a"}, [&](bool ok) { admitted.push_back(ok ? 1 : -1); });
  q.push(ShellResize{1, 2}, [&](bool ok) { admitted.push_back(ok ? 2 : -2); });
  EXPECT_TRUE(admitted.empty());
  q.pop();
  EXPECT_EQ(admitted, (std::vector<int>{1}));
  q.close();
  EXPECT_EQ(admitted, (std::vector<int>{1, -2}));
  EXPECT_FALSE(q.push_wait(ShellWrite{"late"}));
}

}  // namespace
}  // namespace pelko
