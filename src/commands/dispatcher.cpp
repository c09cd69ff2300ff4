// The dispatcher: finds the command in the command table and runs it by its mode; see
// dispatcher.h.
#include "commands/dispatcher.h"

#include <optional>

#include "commands/command_table.h"
#include "commands/session_lanes.h"
#include "contract/events.h"
#include "store/store.h"
#include "util/json.h"
#include "util/text.h"

namespace pelko {

using namespace commands;

namespace {

void answer(const Dispatcher::Reply& reply, Outcome out) {
  if (out) {
    reply(true, std::move(*out));
  } else {
    reply(false, std::move(out).take_error().text);
  }
}

// The session a network-bound call works on: its "id" argument, or for session_open the
// id inside its request (object or positional form). None when there is none to read;
// the call then fails its decoding at once.
std::optional<std::string> session_of(std::string_view command, const Args& args) {
  if (command == "session_open") {
    auto req = args.record("req");
    if (!req) return std::nullopt;
    const auto& v = **req;
    const nlohmann::ordered_json* id = nullptr;
    if (v.is_object()) {
      auto it = v.find("id");
      if (it != v.end()) id = &*it;
    } else if (v.is_array() && !v.empty()) {
      id = &v[0];
    }
    if (!id || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
  }
  auto id = args.text("id");
  if (!id) return std::nullopt;
  return std::move(*id);
}

// Threads a session may hold at once for its opening, transfers and helper commands.
constexpr size_t kSessionThreads = 64;

}  // namespace

struct Dispatcher::Impl {
  explicit Impl(DispatchContext c) : ctx(c), blocking(64), tasks(64), lanes(kSessionThreads) {}
  DispatchContext ctx;
  // Destroyed in reverse order: the session lanes and the task pool first (their running
  // commands finish, and may still hand work to the blocking pool), then the blocking pool.
  TaskPool blocking;
  TaskPool tasks;
  SessionLanes lanes;

  void run(std::string_view command, Args args, Reply reply) {
    const CommandSpec* e = find_command_spec(command);
    if (e == nullptr) {
      reply(false, fill("Command {} not found", command));
      return;
    }
    Call call{std::move(args), ctx, Pools{tasks, blocking, lanes}};
    switch (e->mode) {
      case Mode::Sync:
        answer(reply, e->fn(call));
        return;
      case Mode::Queue:
        e->queue_fn(call, std::move(reply));
        return;
      case Mode::Task:
      case Mode::SessionSerial:
      case Mode::SessionTask: {
        auto fn = e->fn;
        auto session = e->mode == Mode::Task ? std::nullopt : session_of(command, call.args);
        auto job = [fn, call = std::move(call), reply = std::move(reply)]() mutable { answer(reply, fn(call)); };
        if (!session) {
          tasks.post(std::move(job));
        } else if (e->mode == Mode::SessionSerial) {
          lanes.post_serial(*session, std::move(job));
        } else {
          lanes.post_parallel(*session, std::move(job));
        }
        return;
      }
    }
  }
};

Dispatcher::Dispatcher(DispatchContext ctx) : impl_(std::make_unique<Impl>(ctx)) {
  // A store file that could not be written: the page warns once (the change is only in memory).
  EventSink* events = &ctx.events;
  ctx.store.write_report().set_listener([events](const std::string& text) {
    std::string payload;
    json::append_quoted(payload, text);
    events->emit(contract::kStoreWriteFailed, std::move(payload));
  });
}

Dispatcher::~Dispatcher() { impl_->ctx.store.write_report().set_listener({}); }

bool Dispatcher::is_command(std::string_view command) { return find_command_spec(command) != nullptr; }

void Dispatcher::invoke(std::string_view command, std::string_view args_json, Reply reply) {
  impl_->run(command, Args::from_json(command, args_json), std::move(reply));
}

void Dispatcher::invoke_bytes(std::string_view command, std::string_view body, Reply reply) {
  (void)body;  // no command reads a raw body; its presence alone refuses page values
  impl_->run(command, Args::from_bytes(command), std::move(reply));
}

}  // namespace pelko
