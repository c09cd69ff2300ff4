#include "commands/dispatcher.h"

#include <array>

#include "commands/handlers.h"
#include "store/store.h"
#include "util/json.h"
#include "util/text.h"

namespace pelko {

using namespace commands;

namespace {

enum class Mode {
  Sync,   // runs and replies inside invoke(), on the main thread
  Task,   // runs on the task pool; replies when done
  Queue,  // acts on the main thread (keeps call order), may reply later
};

struct Entry {
  std::string_view name;
  Mode mode;
  CommandFn fn;
  QueueFn queue_fn;
};

constexpr Entry S(std::string_view n, CommandFn f) { return {n, Mode::Sync, f, nullptr}; }
constexpr Entry T(std::string_view n, CommandFn f) { return {n, Mode::Task, f, nullptr}; }
constexpr Entry Q(std::string_view n, QueueFn f) { return {n, Mode::Queue, nullptr, f}; }

constexpr std::array kCommands = {
    S("app_ping", app_ping),
    S("app_version", app_version),
    Q("app_quit", app_quit),  // answers, then ends the program
    S("open_external", open_external),
    S("update_install", update_install),
    T("update_check", update_check),
    T("update_download", update_download),
    S("settings_get", settings_get),
    S("settings_patch", settings_patch),
    S("hotkey_set", hotkey_set),
    S("profiles_list", profiles_list),
    S("profile_save", profile_save),
    S("profile_delete", profile_delete),
    S("credential_get", credential_get),
    S("credentials_set", credentials_set),
    S("host_key_forget", host_key_forget),
    S("history_add", history_add),
    S("history_list", history_list),
    S("history_clear", history_clear),
    S("history_delete", history_delete),
    S("sessions_scan", sessions_scan),
    S("sessions_import", sessions_import),
    S("sessions_export", sessions_export),
    S("xshell_local_dir", xshell_local_dir),
    T("session_open", session_open),
    Q("session_write", session_write),
    Q("session_resize", session_resize),
    T("session_close", session_close),
    T("session_list", session_list),
    T("session_complete_remote", session_complete_remote),
    T("session_sysinfo", session_sysinfo),
    T("local_list", local_list),
    T("local_stat", local_stat),
    T("sftp_list", sftp_list),
    T("sftp_home", sftp_home),
    T("sftp_stat", sftp_stat),
    T("sftp_mkdir", sftp_mkdir),
    T("sftp_remove", sftp_remove),
    T("sftp_rename", sftp_rename),
    T("sftp_cancel", sftp_cancel),
    T("sftp_upload", sftp_upload),
    T("sftp_download", sftp_download),
    T("sftp_upload_dir", sftp_upload_dir),
};
static_assert(kCommands.size() == 43);

const Entry* find_command(std::string_view name) {
  for (const auto& e : kCommands) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

void answer(const Dispatcher::Reply& reply, Outcome out) {
  if (out) {
    reply(true, std::move(*out));
  } else {
    reply(false, std::move(out).take_error().text);
  }
}

}  // namespace

struct Dispatcher::Impl {
  explicit Impl(DispatchContext c) : ctx(c), blocking(64), tasks(64) {}
  DispatchContext ctx;
  // Destroyed in reverse order: the task pool first (its running commands finish, and may
  // still hand work to the blocking pool), then the blocking pool.
  TaskPool blocking;
  TaskPool tasks;

  void run(std::string_view command, Args args, Reply reply) {
    const Entry* e = find_command(command);
    if (e == nullptr) {
      reply(false, fill("Command {} not found", command));
      return;
    }
    Call call{std::move(args), ctx, Pools{tasks, blocking}};
    switch (e->mode) {
      case Mode::Sync:
        answer(reply, e->fn(call));
        return;
      case Mode::Queue:
        e->queue_fn(call, std::move(reply));
        return;
      case Mode::Task: {
        auto fn = e->fn;
        tasks.post([fn, call = std::move(call), reply = std::move(reply)]() mutable {
          answer(reply, fn(call));
        });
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
    events->emit("store:write-failed", std::move(payload));
  });
}

Dispatcher::~Dispatcher() { impl_->ctx.store.write_report().set_listener({}); }

bool Dispatcher::is_command(std::string_view command) { return find_command(command) != nullptr; }

void Dispatcher::invoke(std::string_view command, std::string_view args_json, Reply reply) {
  impl_->run(command, Args::from_json(command, args_json), std::move(reply));
}

void Dispatcher::invoke_bytes(std::string_view command, std::string_view body, Reply reply) {
  (void)body;  // no command reads a raw body; its presence alone refuses page values
  impl_->run(command, Args::from_bytes(command), std::move(reply));
}

}  // namespace pelko
