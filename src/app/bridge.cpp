// Page <-> back end bridge: see bridge.h.
#include "app/bridge.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/acl.h"
#include "app/clipboard_read.h"
#include "app/dialogs.h"
#include "app/framework_calls.h"
#include "contract/events.h"
#include "util/json.h"
#include "util/log.h"
#include "app/window.h"
#include "commands/dispatcher.h"
#include "util/text.h"
#include "util/version.h"

namespace pelko::app {
namespace {

constexpr const char* kHandlerName = "pelko";

// The events' texts one script call carries at most (one larger event goes alone): a flood
// waiting for the page goes over in pieces of this size (a few of its events), and another
// tab's event that arrives behind it waits for no more than the calls in flight.
constexpr size_t kBatchBytes = 256 * 1024;
// Calls handed to the page and not yet answered. With one, the page sat idle for each
// answer's trip back and the next call's trip over; with two, the next is there when the
// page is done with one, and what arrives meanwhile still waits and goes over together.
constexpr unsigned kCallsInFlight = 2;
// How long an unanswered call holds back the next: past this the page is taken to have
// lost it, and the next goes anyway (an answer is normally back within milliseconds of the
// page running the call, however long it queued behind the page's own work).
constexpr guint kOverdueMs = 2000;

// Failures the page must hear of even when they happen before it listens.
bool held_until_listened(const std::string& event) {
  return event == contract::kHotkeyError || event == contract::kStoreWriteFailed;
}

// Runs fn on the main thread: at once when called there, otherwise from the main loop.
// Never on the calling worker, not even while the main loop is not running (at the end
// of the program): a reply that arrives then is dropped with the loop.
void on_main_thread(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The system clipboard ("clipboard", the default) or the X primary selection ("primary").
GtkClipboard* clipboard_of(const nlohmann::json& args) {
  return gtk_clipboard_get(text_arg(args, "kind") == "primary" ? GDK_SELECTION_PRIMARY
                                                                : GDK_SELECTION_CLIPBOARD);
}

}  // namespace

class PageBridge::Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string cmd, bool log)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(retain(context)),
        cmd_(std::move(cmd)),
        log_(log) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // REQUIRES: main thread; called at most once.
  void ok(const std::string& json) {
    if (log_) {
      // Stored secrets never reach the log, not even the test log.
      const char* shown = cmd_ == "credential_get" && json != "null" ? "\"<secret>\"" : json.c_str();
      note("ipc", cmd_ + " ok " + shown);
    }
    auto v = adopt(jsc_value_new_from_json(context_.get(), json.c_str()));
    if (!v) {
      webkit_script_message_reply_return_error_message(reply_.get(), "invalid result");
      return;
    }
    webkit_script_message_reply_return_value(reply_.get(), v.get());
  }
  void err(const std::string& text) {
    if (log_) note("ipc", cmd_ + " err " + text);
    webkit_script_message_reply_return_error_message(reply_.get(), text.c_str());
  }

 private:
  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
  };
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> context_;
  std::string cmd_;
  bool log_;
};

PageBridge::PageBridge(MainWindow& window)
    : window_(window),
      content_(retain(webkit_web_view_get_user_content_manager(window.view()))),
      calls_(kCallsInFlight),
      cancel_(adopt(g_cancellable_new())) {
  log_ipc_ = std::getenv("PELKO_TEST_IPC_LOG") != nullptr;
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kHandlerName,
                                                                         nullptr);
  g_signal_connect(content_.get(), "script-message-with-reply-received::pelko",
                   G_CALLBACK(&PageBridge::on_message), this);
  // A new document starts without subscriptions, and owes no answer to the old one's calls.
  g_signal_connect(window_.view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self_ptr) {
                     if (e != WEBKIT_LOAD_COMMITTED) return;
                     auto* self = static_cast<PageBridge*>(self_ptr);
                     self->listeners_.clear();
                     self->forget_call();
                   }),
                   this);
}

PageBridge::~PageBridge() {
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.view(), this);
  g_cancellable_cancel(cancel_.get());
  overdue_.cancel();
  std::lock_guard<std::mutex> lock(mu_);
  flush_.cancel();  // events still queued are not delivered: the page goes with us
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* raw_reply, gpointer self_ptr) {
  auto* self = static_cast<PageBridge*>(self_ptr);
  std::string cmd;
  if (jsc_value_is_object(value)) {
    auto c = adopt(jsc_value_object_get_property(value, "cmd"));
    if (jsc_value_is_string(c.get())) cmd = GChars(jsc_value_to_string(c.get())).get();
  }
  auto reply =
      std::make_shared<Reply>(raw_reply, jsc_value_get_context(value), cmd, self->log_ipc_);
  if (cmd.empty()) {
    reply->err("invalid message: expected {cmd, args}");
    return TRUE;
  }
  // Only the embedded page may reach the back end: its commands hand out secrets.
  if (!self->window_.showing_own_page()) {
    reply->err(acl_refusal(cmd));
    return TRUE;
  }
  std::string args_json = "{}";
  auto a = adopt(jsc_value_object_get_property(value, "args"));
  if (!jsc_value_is_undefined(a.get())) {
    if (GChars j{jsc_value_to_json(a.get(), 0)}) args_json = j.get();
  }
  self->handle(cmd, args_json, std::move(reply));
  return TRUE;
}

void PageBridge::handle(const std::string& cmd, const std::string& args_json,
                        std::shared_ptr<Reply> reply) {
  PELKO_LOG(LogLevel::Debug, "ipc", "call " + cmd);
  if (cmd.starts_with("plugin:")) {
    if (!command_allowed(cmd)) {
      reply->err(acl_refusal(cmd));
      return;
    }
    nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = nlohmann::json::object();
    framework(cmd, args, std::move(reply));
    return;
  }
  if (!dispatcher_) {
    reply->err(fill("Command {} not found", cmd));
    return;
  }
  dispatcher_->invoke(cmd, args_json, [reply](bool ok, std::string text) mutable {
    on_main_thread([reply = std::move(reply), ok, text = std::move(text)] {
      if (ok) {
        reply->ok(text);
      } else {
        reply->err(text);
      }
    });
  });
}

void PageBridge::framework(const std::string& cmd, const nlohmann::json& args,
                           std::shared_ptr<Reply> reply) {
  const FrameworkCall* call = find_framework_call(cmd);
  if (call == nullptr) {
    reply->err(fill("Command {} not found", cmd));
    return;
  }
  if (cmd.starts_with("plugin:window|")) {
    std::string label = text_arg(args, "label");
    if (!label.empty() && label != kMainWindowLabel) {
      reply->err(fill("window not found: {}", label));
      return;
    }
  }
  MainWindow& w = window_;
  auto boolean = [&](bool b) { reply->ok(b ? "true" : "false"); };
  switch (call->op) {
    case FrameworkOp::answer_constant:
      return reply->ok(std::string(call->answer));

    case FrameworkOp::event_listen: {
      std::string event = text_arg(args, "event");
      if (event.empty()) {
        return reply->err("invalid args `event` for command `listen`: missing event name");
      }
      uint64_t id = next_listener_++;
      listeners_[id] = event;
      reply->ok(std::to_string(id));
      if (held_until_listened(event) && !held_failures_.empty()) {
        auto held = std::move(held_failures_);
        held_failures_.clear();
        for (auto& [name, payload] : held) {
          if (name == event) emit(name, std::move(payload));
          else held_failures_.emplace_back(std::move(name), std::move(payload));
        }
      }
      return;
    }
    case FrameworkOp::event_unlisten: {
      auto id = args.find("eventId");
      if (id != args.end() && id->is_number_unsigned()) listeners_.erase(id->get<uint64_t>());
      return reply->ok("null");
    }
    case FrameworkOp::event_emit:
    case FrameworkOp::event_emit_to: {
      std::string event = text_arg(args, "event");
      auto p = args.find("payload");
      if (!event.empty()) emit(event, p == args.end() ? "null" : p->dump());
      return reply->ok("null");
    }

    case FrameworkOp::window_minimize:
      w.minimize();
      return reply->ok("null");
    case FrameworkOp::window_maximize:
      w.maximize();
      return reply->ok("null");
    case FrameworkOp::window_unmaximize:
      w.unmaximize();
      return reply->ok("null");
    case FrameworkOp::window_toggle_maximize:
    case FrameworkOp::window_internal_toggle_maximize:
      w.toggle_maximize();
      return reply->ok("null");
    case FrameworkOp::window_close:
      // Answer first: the close may end the program.
      reply->ok("null");
      w.request_close_later();
      return;
    case FrameworkOp::window_start_dragging:
      w.start_dragging();
      return reply->ok("null");
    case FrameworkOp::window_start_resize_dragging: {
      std::string direction = text_arg(args, "value");
      if (!w.start_resize_dragging(direction) && direction.empty()) {
        return reply->err("invalid args `value` for command `start_resize_dragging`: missing direction");
      }
      return reply->ok("null");
    }
    case FrameworkOp::window_is_maximized:
      return boolean(w.is_maximized());
    case FrameworkOp::window_is_minimized:
      return boolean(w.is_minimized());
    case FrameworkOp::window_is_visible:
      return boolean(w.is_visible());
    case FrameworkOp::window_is_focused:
      return boolean(w.is_focused());
    case FrameworkOp::window_scale_factor:
      return reply->ok(std::to_string(w.scale_factor()));
    case FrameworkOp::window_title:
      return reply->ok(json::dump_compact(json::Value(gtk_window_get_title(w.gtk_window()))));
    case FrameworkOp::window_set_title:
      gtk_window_set_title(w.gtk_window(), text_arg(args, "value").c_str());
      return reply->ok("null");
    case FrameworkOp::window_inner_size:
    case FrameworkOp::window_outer_size: {
      int width = 0, height = 0, s = w.scale_factor();
      gtk_window_get_size(w.gtk_window(), &width, &height);
      return reply->ok(json::dump_compact(json::Value{{"height", height * s}, {"width", width * s}}));
    }

    case FrameworkOp::dialog_open:
    case FrameworkOp::dialog_save: {
      auto options = args.find("options");
      run_file_dialog(w.gtk_window(), w.dialog_folders(),
                      call->op == FrameworkOp::dialog_open ? FileDialogKind::Open : FileDialogKind::Save,
                      options == args.end() ? nlohmann::json::object() : *options,
                      [reply](std::string result) { reply->ok(result); });
      return;
    }

    case FrameworkOp::clipboard_manager_read_text: {
      // Answers when the owner (possibly another program) has handed over the text; a
      // clipboard without text answers "". With `answerMs`, an owner whose text has not begun
      // to come within it is given up with a failure. A text past the bound fails with its
      // own text, which the page tells apart.
      std::optional<unsigned> answer_ms;
      if (auto it = args.find("answerMs"); it != args.end() && it->is_number_unsigned()) {
        answer_ms = it->get<unsigned>();
      }
      read_clipboard_text(clipboard_of(args), answer_ms, [reply](ClipboardText read) {
        switch (read.end) {
          case ReadEnd::text:
            return reply->ok(json::dump_compact(json::Value(std::move(read.text))));
          case ReadEnd::late:
            return reply->err("the selection's owner did not answer");
          case ReadEnd::too_large:
            return reply->err("the selection is too large");
        }
      });
      return;
    }
    case FrameworkOp::clipboard_manager_write_text: {
      auto text = args.find("text");
      if (text == args.end() || !text->is_string()) {
        return reply->err("invalid args `text` for command `write_text`: missing text");
      }
      const std::string& t = text->get_ref<const std::string&>();
      gtk_clipboard_set_text(clipboard_of(args), t.c_str(), static_cast<gint>(t.size()));
      return reply->ok("null");
    }

    case FrameworkOp::app_version:
      return reply->ok(json::dump_compact(json::Value(std::string(kVersion))));
  }
  reply->err(fill("Command {} not found", cmd));
}

bool PageBridge::listened(std::string_view event) const {
  for (const auto& [id, name] : listeners_) {
    if (name == event) return true;
  }
  return false;
}

void PageBridge::emit(std::string_view event, std::string payload_json) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.emplace_back(std::string(event), std::move(payload_json));
  if (!flush_.pending()) flush_.set(g_idle_add_full(G_PRIORITY_DEFAULT, &PageBridge::flush_events, this, nullptr));
}

namespace {

// An event as the test log shows it: whole up to a screenful, else its start and its size.
// Logged whole, a flood's output went to the log in full (its Base64 a third larger), and
// the writes of hundreds of MiB held up the main loop that delivers the keys and the events
// of every other tab (dirty pages throttle the writer), which no user's window does.
std::string logged_payload(const std::string& payload) {
  constexpr size_t kWhole = 2048;
  if (payload.size() <= kWhole) return payload;
  std::string out(payload, 0, 256);
  // not through the middle of a UTF-8 sequence
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
  return out + fill("... ({} bytes)", payload.size());
}

}  // namespace

gboolean PageBridge::flush_events(gpointer self_ptr) {
  auto* self = static_cast<PageBridge*>(self_ptr);
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->flush_.ran();
  }
  self->deliver();
  return G_SOURCE_REMOVE;
}

namespace {

// One script call to the page, as its answer finds it.
struct PendingCall {
  PageBridge* bridge;
  uint64_t epoch;
};

}  // namespace

void PageBridge::deliver() {
  // An answer to a call in flight delivers what waits meanwhile.
  while (calls_.may_send()) {
    std::deque<PendingEvent> waiting;
    {
      std::lock_guard<std::mutex> lock(mu_);
      waiting.swap(queue_);
    }
    EventBatch batch = take_event_batch(waiting, kBatchBytes, [this](PendingEvent& ev) {
      auto& [event, payload] = ev;
      if (!listened(event)) {
        // A start-up hotkey or store failure must not be lost while the page is still starting.
        if (held_until_listened(event)) held_failures_.emplace_back(event, std::move(payload));
        return false;
      }
      if (!g_utf8_validate(payload.c_str(), static_cast<gssize>(payload.size()), nullptr)) return false;
      if (log_ipc_) note("ipc", "event " + event + " " + logged_payload(payload));
      PELKO_LOG(LogLevel::Trace, "ipc", fill("deliver {} {}B {}", event, payload.size(), payload.substr(0, 80)));
      return true;
    });
    if (!waiting.empty()) {
      // what did not fit goes next, ahead of what was emitted meanwhile
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& ev : queue_) waiting.push_back(std::move(ev));
      queue_.swap(waiting);
    }
    if (batch.events == 0) return;
    send(batch.text);
  }
}

void PageBridge::send(const std::string& events_json) {
  // The events travel as an argument, never spliced into script text.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(events_json.c_str()));
  // The web view reads the arguments and leaves them ours: left floating, every event's
  // payload (a flood's output, Base64 and all) stayed in this process for good.
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
  auto* call = new PendingCall{this, calls_.sent()};
  webkit_web_view_call_async_javascript_function(
      window_.view(),
      // Before the page's bridge has put in its entry for events handed in together (a
      // script of the page that listened early), each event goes to the one-event entry,
      // in order, as it did when every event had a call of its own.
      "const l = JSON.parse(p);"
      "if (typeof window.__pelkoEvents === 'function') window.__pelkoEvents(l);"
      "else for (const e of l) { if (typeof window.__pelkoEvent === 'function')"
      " try { window.__pelkoEvent(e[0], e[1]); } catch (err) { console.error(err); } }",
      -1, args,
      nullptr, nullptr, cancel_.get(), &PageBridge::on_delivered, call);
  g_variant_unref(args);
  if (!overdue_.pending()) watch_answers();
}

void PageBridge::watch_answers() {
  overdue_.set(g_timeout_add(kOverdueMs, +[](gpointer self_ptr) -> gboolean {
    auto* self = static_cast<PageBridge*>(self_ptr);
    self->overdue_.ran();
    self->forget_call();
    self->deliver();
    return G_SOURCE_REMOVE;
  }, this));
}

void PageBridge::on_delivered(GObject* view, GAsyncResult* result, gpointer call_ptr) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(call_ptr));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  bool gone = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) {
    if (!gone) PELKO_LOG(LogLevel::Debug, "ipc", std::string("event delivery: ") + error->message);
    g_error_free(error);
  }
  if (gone) return;  // the bridge is gone with its window
  PageBridge* self = call->bridge;
  if (!self->calls_.answered(call->epoch)) return;  // given up on before
  if (self->calls_.pending() == 0) {
    self->overdue_.cancel();
  } else {
    self->watch_answers();  // the next answer is due from now
  }
  self->deliver();
}

void PageBridge::forget_call() {
  calls_.forget();
  overdue_.cancel();
}

}  // namespace pelko::app
