// The one logger: the PELKO_LOG filter, and the two standard-error outputs (the debug trace
// only while VORNET_DEBUG is present, notes always), line by line as they are read.
#include "util/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelko {
namespace {

TEST(Log, FilterDirectives) {
  std::vector<std::string> bad;
  LogFilter f = parse_log_filter("info,ipc=debug, tray=off ,bogus=loud,=warn,hotkey", &bad);
  EXPECT_EQ(bad, (std::vector<std::string>{"bogus=loud", "=warn"}));
  struct Case {
    LogLevel level;
    const char* target;
    bool on;
  };
  const Case cases[] = {
      {LogLevel::Info, "app", true},     {LogLevel::Debug, "app", false},
      {LogLevel::Debug, "ipc", true},    {LogLevel::Trace, "ipc", false},
      {LogLevel::Error, "tray", false},  {LogLevel::Trace, "hotkey", true},
      {LogLevel::Debug, "ipc:x", true},  {LogLevel::Debug, "ipcx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.enabled(c.level, c.target), c.on) << c.target;
  EXPECT_FALSE(parse_log_filter("").enabled(LogLevel::Error, "app")) << "nothing by default";
  EXPECT_TRUE(parse_log_filter("WARN").enabled(LogLevel::Warn, "app"));
}

TEST(Log, StandardErrorLines) {
  struct Case {
    bool debug;
    const char* expect;
  };
  for (const Case& c : {Case{false, "[store] kept\nplain line\n"},
                        Case{true, "[ssh] probe\n[sysinfo] 第 1 条\n[store] kept\nplain line\n"}}) {
    if (c.debug) ::setenv("VORNET_DEBUG", "", 1);  // present, even when empty
    else ::unsetenv("VORNET_DEBUG");
    EXPECT_EQ(debug_enabled(), c.debug);
    ::testing::internal::CaptureStderr();
    trace("ssh", "probe");
    trace("sysinfo", "第 1 条");
    note("store", "kept");
    note("plain line");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expect);
  }
  ::unsetenv("VORNET_DEBUG");
}

}  // namespace
}  // namespace pelko
