// Dispatcher: the one way in from the page to the back end.
//
// invoke() picks one of the program's 44 commands (commands/command_table.h) by its exact
// name, decodes its arguments from the JSON argument object by key, runs it and answers
// exactly once through `reply`: ok=true with the compact JSON result, or ok=false with the failure
// text shown to the user. Unknown names answer "Command {} not found".
//
// Threads: invoke() must be called on the host's main thread, in the order the page
// made its calls. Synchronous commands (store, settings, history, import/export,
// application) run and reply inside invoke(); the others reply later from a worker
// thread: local and short work on a shared pool, work that waits on a session's server
// on that session's own lane (session_lanes.h), so a stalled server delays nothing else. session_write/session_resize are queued inside invoke(), so keystrokes keep
// the order of the calls. The store, manager, event sink and app services must outlive
// the dispatcher.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_services.h"
#include "util/event_sink.h"

namespace pelko::session {
class SessionManager;
}

namespace pelko {

class Store;

struct DispatchContext {
  Store& store;
  session::SessionManager& manager;
  EventSink& events;
  AppServices& app;
};

class Dispatcher {
 public:
  explicit Dispatcher(DispatchContext ctx);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // ok: compact JSON result; !ok: failure text. Runs exactly once, on any thread.
  using Reply = std::function<void(bool ok, std::string text)>;

  // args_json is the page's argument value as JSON text (normally an object).
  void invoke(std::string_view command, std::string_view args_json, Reply reply);

  // The same call with a raw byte body in place of a JSON argument value. Commands
  // that read any value from the page refuse it; the others run as usual.
  void invoke_bytes(std::string_view command, std::string_view body, Reply reply);

  // True for the 44 command names (exact, case-sensitive match).
  static bool is_command(std::string_view command);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelko
