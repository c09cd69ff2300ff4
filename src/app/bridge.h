// The bridge between the page and the back end.
//
// Page -> back end: window.webkit.messageHandlers.pelko.postMessage({cmd, args}) resolves
// with the command's JSON result or rejects with its failure text. Only the embedded page
// may call; "plugin:<service>|<command>" names are framework commands, checked against the
// permission list and served here when they are on the list of served calls
// (framework_calls.h: event subscriptions, window operations, file dialogs, the
// clipboard and the primary selection); every other
// name goes to the Dispatcher.
//
// Back end -> page: emit() (any thread) queues the event; the main loop hands the queue to
// the page in order, for the events the page has subscribed to, through one script call
// window.__pelkoEvents([[name, payload], ...]) that hands each on to
// window.__pelkoEvent(name, payload). Two such calls are in flight at most: what is emitted
// while the page is still busy with them goes over together with the next (event_batch.h).
// "hotkey:error" sent before the page subscribed is kept and delivered when it does.
//
// Construction, message handling and delivery: main thread. emit(): any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/event_batch.h"
#include "app/gobject_ptr.h"
#include "util/event_sink.h"

namespace pelko {
class Dispatcher;
}

namespace pelko::app {

class MainWindow;

class PageBridge final : public EventSink {
 public:
  explicit PageBridge(MainWindow& window);
  // Disconnects from the view; events still queued are dropped. The window must outlive it.
  ~PageBridge() override;
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // REQUIRES: main thread. The dispatcher must outlive the bridge's use of it.
  void set_dispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }

  void emit(std::string_view event, std::string payload_json) override;
  // Whether the page listens to `event` now. Main thread only.
  bool listened(std::string_view event) const;

  // One answer to the page; must be used on the main thread (Reply wraps the marshalling).
  class Reply;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean flush_events(gpointer self);
  // Hands the page what is queued, as far as the calls in flight allow. Main thread.
  void deliver();
  // One call to the page with these events (a JSON array of [name, payload]).
  void send(const std::string& events_json);
  static void on_delivered(GObject* view, GAsyncResult* result, gpointer call);
  // (Re)starts the wait for the next answer.
  void watch_answers();
  // Forgets the calls in flight (their answers, if they still come, are ignored).
  void forget_call();

  void handle(const std::string& cmd, const std::string& args_json, std::shared_ptr<Reply> reply);
  void framework(const std::string& cmd, const nlohmann::json& args, std::shared_ptr<Reply> reply);

  MainWindow& window_;
  GObjectPtr<WebKitUserContentManager> content_;
  Dispatcher* dispatcher_ = nullptr;
  bool log_ipc_ = false;

  // Subscriptions of the page: event id -> event name. Main thread only.
  std::map<uint64_t, std::string> listeners_;
  uint64_t next_listener_ = 1;
  // Start-up failures (hotkey, store write) sent before the page listened: event, payload.
  std::vector<std::pair<std::string, std::string>> held_failures_;

  // The script calls in flight; forgotten on a new document and when no answer came for
  // long (`overdue_`). Main thread only.
  CallsInFlight calls_;
  MainLoopSource overdue_;
  // Cancelled when the bridge goes: answers after that touch nothing.
  GObjectPtr<GCancellable> cancel_;

  std::mutex mu_;  // guards the two below
  std::deque<std::pair<std::string, std::string>> queue_;
  MainLoopSource flush_;  // the pending delivery of queue_
};

}  // namespace pelko::app
