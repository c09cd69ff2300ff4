// Remote system-information probe (see sysinfo.h).
#include "engine/session/sysinfo.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "engine/remote.h"
#include "engine/session/session_manager.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/utf.h"

namespace pelko::session {

using engine::RemoteExec;

namespace {

// Each line prints key=value lines; a line whose data is missing prints nothing or an
// empty value and never stops the script. Globbing is off so that values from the server
// (a PRETTY_NAME with "*" in it) are printed, not expanded.
const char kProbeScript[] =
    "set -f; echo host=$(hostname 2>/dev/null || uname -n)\n"
    "echo user=$(id -un 2>/dev/null || whoami)\n"
    "echo home=$HOME\n"
    "echo shell=$SHELL\n"
    "echo tz=$(date +%Z)\n"
    "echo rtime=$(date +%Y-%m-%dT%H:%M:%S)\n"
    "echo kernel=$(uname -sr)\n"
    "echo arch=$(uname -m)\n"
    "if [ -r /etc/os-release ]; then . /etc/os-release; echo os=$PRETTY_NAME; echo osid=$ID; "
    "echo osver=$VERSION_ID; else echo os=$(uname -s); echo osid=unknown; fi\n"
    "[ -r /proc/uptime ] && read up rest < /proc/uptime && echo uptime=$up\n"
    "[ -r /proc/loadavg ] && read l1 l2 l3 rest < /proc/loadavg && echo load=$l1 $l2 $l3\n"
    "[ -r /proc/cpuinfo ] && echo cpu=$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo "
    "| head -n 1)\n"
    "echo cores=$(getconf _NPROCESSORS_ONLN 2>/dev/null || nproc 2>/dev/null)\n"
    "[ -r /proc/meminfo ] && echo memtotal=$(sed -n 's/^MemTotal:[[:space:]]*\\([0-9]*\\).*/\\1/p' "
    "/proc/meminfo) && echo memavail=$(sed -n 's/^MemAvailable:[[:space:]]*\\([0-9]*\\).*/\\1/p' /proc/meminfo)\n"
    "echo disk=$(df -kP / 2>/dev/null | tail -n 1 | awk '{print $2, $3, $4}')\n"
    "echo ip=$(ip route get 1.1.1.1 2>/dev/null | sed -n 's/.* src \\([0-9.]*\\).*/\\1/p' | head -n 1)\n";

// Splits at Unicode white space, dropping empty pieces.
std::vector<std::string_view> words(std::string_view s) {
  // Example: "0.10  0.20\t0.30" gives three views into the input; leading, trailing and repeated
  // white space yield no empty pieces.
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    size_t at = i;
    // next_code_point advances i past a whole code point, so `at` marks where that character
    // began.
    char32_t cp = next_code_point(s, i);
    bool ws = is_unicode_whitespace(cp);
    if (ws && in_word) { out.push_back(s.substr(start, at - start)); in_word = false; }
    if (!ws && !in_word) { start = at; in_word = true; }
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

template <typename T>
std::optional<T> parse_uint(std::string_view v) {
  // A single leading '+' is dropped because from_chars does not accept a sign; "+42" gives 42 and
  // "++42" is refused.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  T out{};
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // An overflow fails here, so "4294967296" for uint32_t gives nullopt rather than a wrapped
  // value.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return out;
}

// For a decimal text (lower case, no sign) too large or too small for its type: true when
// its magnitude is at least 1 (an overflow, read as infinity), false for an underflow.
bool magnitude_is_large(std::string_view lower) {
  size_t e = lower.find('e');
  std::string_view mantissa = lower.substr(0, e);
  long long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = lower.substr(e + 1);
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exp);
    (void)p;
    // A huge exponent is clamped to half of the maximum, so adding the digit count below cannot
    // overflow.
    if (ec == std::errc::result_out_of_range) exp = std::numeric_limits<long long>::max() / 2;
    if (negative) exp = -exp;
  }
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  // The value is 0.d1d2... times ten to the power k; it is at least 1 exactly when k > 0.
  size_t first = whole.find_first_not_of('0');
  long long k;
  if (first != std::string_view::npos) {
    // Example: "1e400" has whole "1", k = 1 + 400 > 0, so it reads as infinity; "1e-400" gives k =
    // 1 - 400, an underflow.
    k = static_cast<long long>(whole.size() - first) + exp;
  } else {
    size_t lead = frac.find_first_not_of('0');
    if (lead == std::string_view::npos) return false;
    // Example: "0.0001e-400" has no nonzero whole digit; lead is 3 and k = -400 - 3, so it reads
    // as zero, and an all-zero mantissa returns false at once.
    k = exp - static_cast<long long>(lead);
  }
  return k > 0;
}

// The ordinary decimal float syntax with an optional sign, and the words inf/infinity/nan.
template <typename F>
std::optional<F> parse_float(std::string_view v) {
  bool neg = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) { neg = v[0] == '-'; v.remove_prefix(1); }
  // A second sign after the first is refused.
  if (v.empty() || v[0] == '+' || v[0] == '-') return std::nullopt;
  std::string lower = ascii_lower(v);
  F out{};
  if (lower == "inf" || lower == "infinity") out = std::numeric_limits<F>::infinity();
  else if (lower == "nan") out = std::numeric_limits<F>::quiet_NaN();
  else {
    // The filter keeps only digits, '.', 'e', '+' and '-' after lower-casing, so hex forms and
    // other letters fail before from_chars.
    if (lower.find_first_not_of("0123456789.e+-") != std::string::npos) return std::nullopt;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
    // Trailing text the parser did not consume makes the whole word invalid.
    if (p != v.data() + v.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      // Overflow reads as infinity, underflow as zero, as the usual parsers do.
      out = magnitude_is_large(lower) ? std::numeric_limits<F>::infinity() : F(0);
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
  }
  // The sign is applied after parsing, so "-inf" gives negative infinity and "-1e400" overflows to
  // negative infinity.
  return neg ? -out : out;
}

std::string float_text(float f) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, p);
  // to_chars gives the shortest form that reads back as the same float; 1 becomes "1.0", while
  // "0.15" and "1e+20" stay as they are.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

const std::string& probe_script() {
  static const std::string s(kProbeScript);
  return s;
}

std::string sysinfo_probe_command() {
  // The script travels as one base64 word inside double quotes, so its quotes, dollars and
  // newlines are not read by the shell that receives the command; printf and base64 -d rebuild it
  // for sh -c.
  return "sh -c \"$(printf %s " + base64_encode(probe_script()) + " | base64 -d)\"";
}

SysInfo parse_sysinfo(std::string_view output) {
  SysInfo info;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t nl = output.find('\n', pos);
    // A last line without a newline is still read.
    std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? output.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    // Key and value are split at the first '=', so later '=' signs stay in the value; all leading
    // and trailing double quotes are then stripped.
    std::string_view value = trim(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    std::string v(value);

    // A key seen twice keeps its last value; unknown keys are ignored.
    if (key == "os") info.os = v;
    else if (key == "osid") info.os_id = v;
    else if (key == "osver") info.os_ver = v;
    else if (key == "kernel") info.kernel = v;
    else if (key == "arch") info.arch = v;
    else if (key == "host") info.hostname = v;
    else if (key == "user") info.user = v;
    else if (key == "home") info.home = v;
    else if (key == "shell") info.shell = v;
    else if (key == "tz") info.timezone = v;
    else if (key == "rtime") info.remote_time = v;
    else if (key == "cpu") info.cpu_model = v;
    else if (key == "ip") info.ip = v;
    else if (key == "cores") info.cpu_cores = parse_uint<uint32_t>(value);
    else if (key == "memtotal") info.mem_total_kb = parse_uint<uint64_t>(value);
    else if (key == "memavail") info.mem_avail_kb = parse_uint<uint64_t>(value);
    else if (key == "load") {
      std::vector<float> nums;
      for (auto w : words(value))
        if (auto f = parse_float<float>(w)) nums.push_back(*f);
      // Load is set only when at least one number parsed; words that fail are skipped, so "0.5 x
      // 1.2" gives two values.
      if (!nums.empty()) info.load = std::move(nums);
    } else if (key == "disk") {
      auto ws = words(value);
      // Fields are taken by position (total, used, free); a missing or bad word leaves only that
      // field null.
      auto at = [&](size_t i) { return i < ws.size() ? parse_uint<uint64_t>(ws[i]) : std::nullopt; };
      info.disk_total_kb = at(0);
      info.disk_used_kb = at(1);
      info.disk_free_kb = at(2);
    } else if (key == "uptime") {
      auto d = parse_float<double>(value);
      if (!d) info.uptime_secs = std::nullopt;
      else if (std::isnan(*d) || *d <= 0) info.uptime_secs = 0;
      else if (*d >= 18446744073709551616.0) info.uptime_secs = std::numeric_limits<uint64_t>::max();
      else info.uptime_secs = uint64_t(*d);
    }
  }
  return info;
}

std::string clip_text(std::string_view text) {
  std::string joined;
  // White space runs collapse into single spaces and the ends are trimmed before counting.
  for (auto w : words(text)) {
    if (!joined.empty()) joined += ' ';
    joined.append(w);
  }
  // Count characters (code points), not bytes.
  size_t i = 0, chars = 0;
  while (i < joined.size() && chars < 240) {
    next_code_point(joined, i);
    ++chars;
  }
  if (i >= joined.size()) return joined;
  // Example: a 300-character text keeps its first 240 code points plus U+2026; 240 or fewer come
  // back whole.
  return joined.substr(0, i) + "\u2026";
}

// Assembled key by key rather than through a json::Value: the load averages are 32-bit
// floats written in their own shortest form (0.15, not the 0.15000000596046448 of the
// double a Value would hold). Texts go through the shared string writer.
std::string sysinfo_to_json(const SysInfo& s) {
  auto str = [](const std::string& v) {
    std::string out;
    json::append_quoted(out, v);
    return out;
  };
  // The integer optionals are written with std::to_string, or as null when absent.
  auto num = [](const auto& v) { return v ? std::to_string(*v) : std::string("null"); };
  std::string load = "null";
  if (s.load) {
    load = "[";
    for (size_t i = 0; i < s.load->size(); ++i) {
      if (i) load += ",";
      float f = (*s.load)[i];
      // Non-finite load values are written as null, because JSON has no infinity or NaN.
      load += std::isfinite(f) ? float_text(f) : "null";
    }
    load += "]";
  }
  return "{\"os\":" + str(s.os) + ",\"osId\":" + str(s.os_id) + ",\"osVer\":" + str(s.os_ver) +
         ",\"kernel\":" + str(s.kernel) + ",\"arch\":" + str(s.arch) + ",\"hostname\":" + str(s.hostname) +
         ",\"user\":" + str(s.user) + ",\"home\":" + str(s.home) + ",\"shell\":" + str(s.shell) +
         ",\"timezone\":" + str(s.timezone) + ",\"remoteTime\":" + str(s.remote_time) +
         ",\"uptimeSecs\":" + num(s.uptime_secs) + ",\"load\":" + load + ",\"cpuModel\":" + str(s.cpu_model) +
         ",\"cpuCores\":" + num(s.cpu_cores) + ",\"memTotalKb\":" + num(s.mem_total_kb) +
         ",\"memAvailKb\":" + num(s.mem_avail_kb) + ",\"diskTotalKb\":" + num(s.disk_total_kb) +
         ",\"diskUsedKb\":" + num(s.disk_used_kb) + ",\"diskFreeKb\":" + num(s.disk_free_kb) +
         ",\"ip\":" + str(s.ip) + ",\"elapsedMs\":" + std::to_string(s.elapsed_ms) + "}";
}

Result<SysInfo> run_sysinfo(const std::function<Result<std::shared_ptr<RemoteExec>>()>& lookup) {
  auto start = std::chrono::steady_clock::now();
  std::string last_output, last_failure;
  // The base64-wrapped command is tried first and the raw script second; each try looks the
  // session's exec up again, so a session closed in between fails the second try.
  const std::string forms[2] = {sysinfo_probe_command(), probe_script()};
  for (int n = 1; n <= 2; ++n) {
    Result<std::string> out = Err("");
    auto exec = lookup();
    if (exec.ok()) out = (*exec)->exec(forms[n - 1], kProbeLimit);
    else out = std::move(exec).take_error();
    if (!out.ok()) {
      if (debug_enabled()) trace("sysinfo", fill("第 {} 条命令执行失败: {}", n, out.error()));
      last_failure = out.error();
      continue;
    }
    SysInfo info = parse_sysinfo(*out);
    // A try counts as success only when os, hostname or user came back non-empty; other fields
    // alone are not enough.
    if (!info.os.empty() || !info.hostname.empty() || !info.user.empty()) {
      auto now = std::chrono::steady_clock::now();
      info.elapsed_ms = now > start ? uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()) : 0;
      return info;
    }
    if (debug_enabled()) {
      std::string quoted;
      json::append_quoted(quoted, *out);
      trace("sysinfo", fill("第 {} 条命令没有可解析的输出: {}", n, quoted));
    }
    last_output = std::move(*out);
  }
  // The error names the best evidence: readable output first (clipped), then the last failure
  // text, then a message that nothing came back.
  if (has_non_whitespace(last_output))
    return Err(fill("远端返回的内容里没有可识别的系统信息：{}", clip_text(last_output)));
  if (!last_failure.empty()) return Err(fill("采集失败：{}", last_failure));
  return Err("远端没有返回任何内容（服务器可能禁用了 exec 通道）");
}

Result<SysInfo> session_sysinfo(SessionManager& manager, const std::string& id) {
  return run_sysinfo([&] { return manager.session_remote_exec(id); });
}

}  // namespace pelko::session
