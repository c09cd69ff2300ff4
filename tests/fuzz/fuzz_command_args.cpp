// Command arguments come from the page: any command name and any argument text must
// decode to a value or to the dispatcher's argument failure naming the key and the
// command, never crash, and every text the commands echo back must stay valid JSON. No
// text a command gets (alone, in a list or in a record) holds a NUL byte.
//
// Input: the command name, a newline, then the argument text (normally a JSON object).
// Only decoding runs here; no command does any work, so nothing touches the network
// or the disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <optional>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/command.h"
#include "commands/command_table.h"
#include "engine/open_request.h"
#include "store/records.h"

namespace {

using pelko::commands::Args;

[[noreturn]] void fail() { std::abort(); }

// Every key any command reads from the page, from the command table.
const std::vector<std::string>& all_keys() {
  static const std::vector<std::string> keys = [] {
    std::set<std::string> unique;
    for (const auto& c : pelko::commands::command_table()) {
      for (const auto& a : c.args) unique.insert(std::string(a.key));
    }
    return std::vector<std::string>(unique.begin(), unique.end());
  }();
  return keys;
}

// A failure must be the argument text for this key and command, with a detail.
void check_failure(const Args& args, const char* key, const std::string& text) {
  std::string prefix = std::string("invalid args `") + key + "` for command `" + args.command() + "`: ";
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) fail();
}

// json_string must give one JSON string that reads back as the lossy UTF-8 form.
void check_echo(std::string_view s) {
  std::string quoted = pelko::commands::json_string(s);
  auto back = nlohmann::json::parse(quoted, nullptr, /*allow_exceptions=*/false);
  if (!back.is_string() || back.get<std::string>() != pelko::commands::lossy_utf8(s)) fail();
}

void no_nul(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) fail();
}
void no_nul_opt(const std::optional<std::string>& s) {
  if (s) no_nul(*s);
}

// Runs every record reader on the value (none may crash); the reader of the command that
// takes the record under `key` must leave no NUL in a text it read.
void check_records(std::string_view key, const nlohmann::ordered_json& raw) {
  auto req = pelko::engine::decode_open_request(raw);
  auto p = pelko::profile_from_value(raw);
  auto patch = pelko::settings_patch_from_value(raw);
  if (req && key == "req") {
    for (std::string_view s : {std::string_view(req->id), std::string_view(req->host), std::string_view(req->user)})
      no_nul(s);
    if (auto* pw = std::get_if<pelko::engine::PasswordAuth>(&req->auth)) no_nul(pw->password);
    if (auto* k = std::get_if<pelko::engine::KeyAuth>(&req->auth)) {
      no_nul(k->key_path);
      no_nul_opt(k->passphrase);
    }
  }
  if (p && key == "profile") {
    for (std::string_view s : {std::string_view(p->id), std::string_view(p->name), std::string_view(p->group),
                               std::string_view(p->host), std::string_view(p->user)})
      no_nul(s);
    no_nul_opt(p->keyPath);
  }
  if (patch && key == "patch") {
    no_nul_opt(patch->hotkey);
    no_nul_opt(patch->updateUrl);
  }
}

template <typename R>
void expect(const Args& args, const char* key, const R& r) {
  if (!r) check_failure(args, key, r.error());
}

void decode_all(const Args& args) {
  for (const std::string& name : all_keys()) {
    const char* key = name.c_str();
    auto t = args.text(key);
    expect(args, key, t);
    if (t) {
      check_echo(*t);
      no_nul(*t);
    }
    auto opt = args.opt_text(key);
    expect(args, key, opt);
    if (opt) no_nul_opt(*opt);
    auto port = args.u16(key);
    expect(args, key, port);
    expect(args, key, args.u64(key));
    expect(args, key, args.opt_u64(key));
    expect(args, key, args.boolean(key));
    expect(args, key, args.byte_array(key));
    auto many = args.texts(key);
    expect(args, key, many);
    if (many) {
      for (const auto& s : *many) {
        check_echo(s);
        no_nul(s);
      }
    }
    auto opt_many = args.opt_texts(key);
    expect(args, key, opt_many);
    if (opt_many && *opt_many) {
      for (const auto& s : **opt_many) no_nul(s);
    }
    auto raw = args.record(key);
    expect(args, key, raw);
    // The record readers report a detail; the command wraps it with the key.
    if (raw) check_records(name, **raw);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view command = nl == std::string_view::npos ? input : input.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  decode_all(Args::from_json(command, body));

  // A raw byte body refuses every value, optional ones included.
  Args bytes = Args::from_bytes(command);
  for (const std::string& name : all_keys()) {
    const char* key = name.c_str();
    auto t = bytes.opt_text(key);
    if (t) fail();
    check_failure(bytes, key, t.error());
  }
  check_echo(command);
  return 0;
}
