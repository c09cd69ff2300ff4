// The probe's parse, JSON, failure texts and the script itself run by a local sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "engine/remote.h"
#include "engine/ssh/exec.h"
#include "engine/session/sysinfo.h"

using namespace pelko;

using pelko::engine::RemoteExec;
using pelko::session::SysInfo;
using pelko::session::clip_text;
using pelko::session::parse_sysinfo;
using pelko::session::probe_script;
using pelko::session::run_sysinfo;
using pelko::session::sysinfo_probe_command;
using pelko::session::sysinfo_to_json;

namespace {

// Answers are handed out in call order. at() throws if more commands run than answers were
// scripted, and every call must use the 5-second limit.
struct ScriptedExec : RemoteExec {
  std::vector<Result<std::string>> answers;
  std::vector<std::string> commands;
  Result<std::string> exec(const std::string& command, std::chrono::nanoseconds limit) override {
    EXPECT_EQ(limit, std::chrono::seconds(5));
    commands.push_back(command);
    Result<std::string> r = answers.at(commands.size() - 1);
    return r;
  }
};

Result<SysInfo> run_with(std::shared_ptr<ScriptedExec> e) {
  // The factory returns the same scripted exec on every call, so the test can inspect its commands
  // afterwards.
  return run_sysinfo([e]() -> Result<std::shared_ptr<RemoteExec>> { return std::shared_ptr<RemoteExec>(e); });
}

}  // namespace

TEST(SysInfo, ParseEdgeCases) {
  struct Case {
    std::string output;
    std::string json_part;
  };
  // Cases worth noting: load keeps the numbers it can parse and skips the rest, cores accepts "+4"
  // but rejects negatives and 2^32, and uptime is truncated, clamped at 0 and saturated at the
  // largest u64.
  const Case cases[] = {
      {"user=alice", "\"user\":\"alice\""},
      {"os=\"Ubuntu 22.04.4 LTS\"", "\"os\":\"Ubuntu 22.04.4 LTS\""},
      {"load=0.15 0.10 0.05", "\"load\":[0.15,0.1,0.05]"},
      {"load=abc", "\"load\":null"},
      {"load=1 x 2", "\"load\":[1.0,2.0]"},
      {"disk=1000 200", "\"diskTotalKb\":1000,\"diskUsedKb\":200,\"diskFreeKb\":null"},
      {"cores=+4", "\"cpuCores\":4"},
      {"cores=-4", "\"cpuCores\":null"},
      {"cores=4294967296", "\"cpuCores\":null"},
      {"uptime=12345.99", "\"uptimeSecs\":12345"},
      {"uptime=-3", "\"uptimeSecs\":0"},
      {"uptime=abc", "\"uptimeSecs\":null"},
      {"uptime=1e30", "\"uptimeSecs\":18446744073709551615"},
      {"  host = web1   ", "\"hostname\":\"web1\""},
      {"memtotal", "\"memTotalKb\":null"},
      {"memtotal=5\r\nmemtotal=7", "\"memTotalKb\":7"},
      {"load=1 2\nload=zz", "\"load\":[1.0,2.0]"},
      // Numbers too long for their type: huge ones overflow to infinity, tiny ones to zero,
      // whether or not they carry an exponent.
      {"uptime=1" + std::string(400, '0'), "\"uptimeSecs\":18446744073709551615"},
      {"uptime=0." + std::string(400, '0') + "1", "\"uptimeSecs\":0"},
      {"load=1" + std::string(45, '0') + " 2 0." + std::string(50, '0') + "1 1e999", "\"load\":[null,2.0,0.0,null]"},
  };
  for (const auto& c : cases) {
    // Each case is checked only for its JSON fragment, so other fields may hold anything.
    std::string json = sysinfo_to_json(parse_sysinfo(c.output));
    EXPECT_NE(json.find(c.json_part), std::string::npos) << c.output << " -> " << json;
  }
  // A default SysInfo gives empty strings, null numbers and elapsedMs 0, with every key present in
  // a fixed order.
  EXPECT_EQ(sysinfo_to_json(SysInfo{}),
            "{\"os\":\"\",\"osId\":\"\",\"osVer\":\"\",\"kernel\":\"\",\"arch\":\"\",\"hostname\":\"\","
            "\"user\":\"\",\"home\":\"\",\"shell\":\"\",\"timezone\":\"\",\"remoteTime\":\"\","
            "\"uptimeSecs\":null,\"load\":null,\"cpuModel\":\"\",\"cpuCores\":null,\"memTotalKb\":null,"
            "\"memAvailKb\":null,\"diskTotalKb\":null,\"diskUsedKb\":null,\"diskFreeKb\":null,\"ip\":\"\","
            "\"elapsedMs\":0}");
}

TEST(SysInfo, ClipText) {
  // Whitespace runs become single spaces, and leading and trailing blanks are dropped.
  EXPECT_EQ(clip_text("  a\n\tb  c \n"), "a b c");
  std::string long_text;
  for (int i = 0; i < 500; ++i) long_text += "\xE4\xB8\xAD\n";  // 中 and a line break
  std::string clipped = clip_text(long_text);
  std::string want;
  // Length is counted in characters, not bytes. 120 characters with a space after each make 240,
  // and the ellipsis is added after that.
  for (int i = 0; i < 120; ++i) want += i ? " \xE4\xB8\xAD" : "\xE4\xB8\xAD";
  EXPECT_EQ(clipped, want + " \xE2\x80\xA6") << "240 characters, blanks included";
}

TEST(SysInfo, FormsAndFailureTexts) {
  {
    auto e = std::make_shared<ScriptedExec>();
    // The first form answers with a usable hostname, so its result is returned and the second
    // answer is never used.
    e->answers = {Result<std::string>("host=a\n"), Result<std::string>("never")};
    auto r = run_with(e);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->hostname, "a");
    EXPECT_EQ(e->commands.size(), 1u) << "the second form is not run";
    EXPECT_EQ(e->commands[0], sysinfo_probe_command());
  }
  struct Case {
    std::vector<Result<std::string>> answers;
    std::string want;
  };
  std::string junk(1000, 'j');
  // In every failing case both forms run. The second answer decides the text, except that a junk
  // first answer is quoted when the second is an error. Long junk is clipped to 240 characters
  // plus the ellipsis.
  const Case cases[] = {
      {{Result<std::string>(""), Result<std::string>(" \n")}, "远端没有返回任何内容（服务器可能禁用了 exec 通道）"},
      {{Result<std::string>("junk"), Result<std::string>(Err("内部错误: 远端命令超时（5000 ms）"))},
       "远端返回的内容里没有可识别的系统信息：junk"},
      {{Result<std::string>(Err("SSH 错误: x")), Result<std::string>(Err("内部错误: 远端命令超时（5000 ms）"))},
       "采集失败：内部错误: 远端命令超时（5000 ms）"},
      {{Result<std::string>("junk"), Result<std::string>("   ")}, "远端没有返回任何内容（服务器可能禁用了 exec 通道）"},
      {{Result<std::string>(junk), Result<std::string>(junk)},
       "远端返回的内容里没有可识别的系统信息：" + junk.substr(0, 240) + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    auto e = std::make_shared<ScriptedExec>();
    e->answers = c.answers;
    auto r = run_with(e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
    ASSERT_EQ(e->commands.size(), 2u);
    EXPECT_EQ(e->commands[1], probe_script());
  }
  // When no exec can be obtained, its error gets the same collection-failure prefix as a failed
  // run.
  auto missing = run_sysinfo([]() -> Result<std::shared_ptr<RemoteExec>> { return Err("会话不存在: s1"); });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "采集失败：会话不存在: s1");
}

TEST(SysInfo, ScriptRunsUnderALocalShell) {
  // The script must have exactly 16 line breaks.
  EXPECT_EQ(std::count(probe_script().begin(), probe_script().end(), '\n'), 16);
  // Runs the real probe command under the local sh; on Linux every numeric field and the CPU model
  // must come out filled.
  FILE* p = ::popen(sysinfo_probe_command().c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  SysInfo s = parse_sysinfo(out);
  EXPECT_FALSE(s.hostname.empty()) << out;
  EXPECT_FALSE(s.user.empty());
  EXPECT_FALSE(s.os.empty());
  EXPECT_FALSE(s.kernel.empty());
  EXPECT_TRUE(s.uptime_secs && s.load && s.cpu_cores && s.mem_total_kb && s.disk_total_kb) << out;
  EXPECT_FALSE(s.cpu_model.empty()) << out;
}

TEST(ExecOutput, CollectorLimits) {
  ssh::OutputCollector c;
  // 60000 bytes of standard output start the buffer.
  EXPECT_FALSE(c.add(std::string(60000, 'a'), false));
  // Standard error is kept only while the buffer is under 64 KiB (65536). 60000 passes, so all
  // 5000 bytes are kept, making 65000.
  EXPECT_FALSE(c.add(std::string(5000, 'e'), true)) << "kept: under 64 KiB before it";
  EXPECT_FALSE(c.add(std::string(1000, 'e'), true)) << "kept whole: the buffer was under 64 KiB";
  // At 66000 bytes the buffer is past 64 KiB, so this standard-error piece is dropped while
  // collection goes on.
  EXPECT_FALSE(c.add(std::string(10, 'e'), true)) << "dropped, collection goes on";
  EXPECT_EQ(c.size(), 66000u);
  EXPECT_FALSE(c.add(std::string(196144, 'b'), false)) << "exactly 256 KiB does not stop";
  // 66000 plus 196144 is 262144, exactly 256 KiB, which does not stop collection. Adding 100000
  // more crosses that limit, so add returns true and keeps the chunk whole, giving 362144.
  EXPECT_TRUE(c.add(std::string(100000, 'c'), false)) << "crossing 256 KiB stops";
  EXPECT_EQ(c.size(), 362144u) << "the crossing chunk is kept whole";
  ssh::OutputCollector bad;
  bad.add("a\xFFz", false);
  // An invalid byte in the text is replaced by the UTF-8 replacement character, and the bytes
  // around it are kept.
  EXPECT_EQ(bad.text(), "a\xEF\xBF\xBDz");
}
