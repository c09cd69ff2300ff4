// CmdHost: drives a pelko-cmdhost child over its stdin/stdout for black-box tests.
//
// Each instance gets its own data folder, config folder and home under a TempDir, so
// parallel tests never share state. Calls may be sent and awaited from the test thread;
// a reader thread collects answers and events as they arrive. Every answer and event is
// checked against the contract's shapes (contract_shapes.h); a mismatch fails the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace pelko::test {

struct HostReply {
  bool ok = false;
  std::string raw;          // ok: the result's JSON text exactly as written
  std::string error;        // !ok: the failure text
  nlohmann::ordered_json value;  // ok: the parsed result
};

struct HostEvent {
  std::string name;
  nlohmann::ordered_json payload;
  std::string raw;  // the payload's JSON text
};

class CmdHost {
 public:
  // extra_env entries override the defaults (APPDATA, HOME, USERPROFILE, XDG_CONFIG_HOME
  // inside the temp folder; DISPLAY removed). A value of nullopt removes the variable.
  explicit CmdHost(std::map<std::string, std::optional<std::string>> extra_env = {});
  ~CmdHost();
  CmdHost(const CmdHost&) = delete;
  CmdHost& operator=(const CmdHost&) = delete;

  // Sends one call; returns its id.
  int send(const std::string& cmd, const std::string& args_json);
  int send_raw(const std::string& cmd, const std::string& body);
  // Writes a line exactly as given (no id bookkeeping).
  void send_line(const std::string& line);
  // Waits for the answer to id (generous limit; fails the test on time-out).
  HostReply wait(int id, std::chrono::seconds limit = std::chrono::seconds(120));
  HostReply call(const std::string& cmd, const std::string& args_json = "{}") { return wait(send(cmd, args_json)); }
  // Reports whether the answer for id has arrived yet.
  bool answered(int id);

  std::vector<HostEvent> events(const std::string& name);
  // Every output line read so far, in order.
  std::vector<std::string> lines();
  // Waits for the child to exit (closing its stdin first when close_input); its exit code,
  // or -1 on time-out / abnormal end.
  int wait_exit(bool close_input, std::chrono::seconds limit = std::chrono::seconds(60));

  const TempDir& dir() const { return dir_; }
  std::string data_dir() const;  // the "Pelko" folder under APPDATA
  std::string home() const;

 private:
  void read_loop();

  TempDir dir_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int next_id_ = 1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, HostReply> replies_;
  std::map<int, std::string> commands_;  // id -> command name, of the calls sent
  std::vector<std::string> contract_problems_;
  std::vector<HostEvent> events_;
  std::vector<std::string> lines_;
  bool eof_ = false;
  std::thread reader_;
  std::optional<int> exit_code_;
};

// Path of the pelko-cmdhost binary of this build.
std::string cmdhost_path();
// JSON text of a string value.
std::string jstr(const std::string& s);

}  // namespace pelko::test
