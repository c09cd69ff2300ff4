// GTK file choosers for the page: see dialogs.h.
#include "app/dialogs.h"

#include <gdk/gdkx.h>

// Xlib defines Status as a macro; the files included below mean pelko::Status.
#undef Status

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dialog_options.h"
#include "app/gobject_ptr.h"
#include "app/x11_focus.h"
#include "util/json.h"
#include "util/log.h"

namespace pelko::app {
namespace {

// GTK's chooser does not answer at once when the user confirms. Enter (or a double click)
// presses its accept button, which answers a quarter of a second later; for a typed name
// the chooser then looks at the file's folder and the file, asynchronously, and when its
// check is done it presses the button again itself. All that while it stays open and takes
// input, and its answer is whatever it names at the end: a row clicked or letters typed
// after the Enter pick another file, while its replace question (if any) was about the
// first one, or about none. So the run watches the chooser's own signals:
//  - the accept button pressed (Enter, a double click) or clicked by the user: what the
//    chooser names at that moment is what the user confirmed;
//  - the chooser announces its own press with its widget's "response-requested" (the end of
//    its check), just before it presses the button;
//  - "confirm-overwrite" comes before its replace question.
// The answer counts only when it names what the user confirmed and, for a save over an
// existing file, when the replace question was asked about that file; otherwise nothing is
// answered, the dialog stays open with the user's choice back in it, and the user is asked
// again.
//
// Keys typed on after the confirmation are not the chooser's: a user who pressed Enter on
// the name goes on typing for the terminal, and the chooser (checking the name, or asking
// again, or GTK's replace question over it) would take them as a new name or an answer. The
// run takes the dialog's keys, and those of the dialogs GTK opens over it, before GTK does:
//  - while the chooser answers (the user's press of the accept button, GTK's check of the
//    name: the busy cursor it sets on the dialog, its own press, the run judging its answer)
//    it takes no key but an Esc after a pause;
//  - the run of typing going on is held as the page holds it for its questions: from the
//    confirmation, from the moment the chooser asks again and from the moment a question
//    of GTK's comes up over it, keys that follow without a pause of kTypingPauseMs (by the
//    X server's times of the key events) answer nothing and fill nothing; the first key
//    after such a pause is taken, as any later one;
//  - in a question of GTK's over the chooser (its replace question) every key must come
//    after such a pause, since the question came up and since the key before: the first
//    letter of a command typed there may be taken (it presses nothing), the rest and its
//    Enter are held. The question's default is the answer that keeps the file;
//  - when keys were held since the confirmation the chooser does not answer: it asks again
//    and says that those keys went nowhere, and an Enter then saves the confirmed name.
// A confirmation may be no confirmation at all: for a folder's name GTK goes into the folder
// ("current-folder-changed" without having asked to answer). Then nothing was confirmed:
// the keys held while it answered, and those typed after, are the user's input to the dialog
// and reach it in order.
struct EventFree {
  void operator()(GdkEvent* e) const { gdk_event_free(e); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventFree>;

struct DialogRun {
  GObjectPtr<GtkWidget> dialog;    // our reference; the dialog is destroyed when the run ends
  GtkWidget* widget = nullptr;     // the chooser widget inside it (announces GTK's answers)
  GtkWidget* accept = nullptr;     // its accept button
  GtkWidget* word = nullptr;       // says why the dialog is still open (in its extra area)
  FileDialogKind kind = FileDialogKind::Open;
  bool multiple = false;
  std::string key;  // which dialog this is, for its start folder
  DialogFolders* folders = nullptr;  // the window's memory of where its dialogs were used
  std::function<void(std::string)> done;

  std::vector<std::string> confirmed;  // what the chooser named when the user last confirmed
  bool has_confirmed = false;
  bool answering = false;      // since the user confirmed, until the chooser answers or asks again
  bool gtk_answers = false;    // the chooser presses the accept button itself
  bool user_pressing = false;  // the user's press of the accept button has not ended yet
  std::string asked;         // the file the replace question was about since then
  std::vector<std::string> refused;  // what the chooser named when it last was not taken
  guint answer_signal = 0;
  gulong answer_hook = 0;
  MainLoopSource restore;  // puts the confirmed choice back into the dialog
  MainLoopSource answer;   // judges the chooser's accept
  MainLoopSource end;      // destroys the dialog once its answer has gone

  // The run of typing (key times are the X server's, in ms).
  bool hold_armed = false;   // keys of the run going on since hold_since are held
  guint32 hold_since = 0;
  bool typed = false;        // a key went down in the dialog or a window over it
  guint32 last_key = 0;      // when the last one went down
  int held = 0;              // keys held since the user last confirmed
  std::vector<guint16> held_down;  // keycodes of held keys not released yet
  bool said = false;         // the dialog says that keys were held
  // Keys held while the chooser answers, kept until GTK says what the confirmation did: they
  // go to the dialog after all when it only went into a folder.
  std::vector<EventPtr> pending;
  std::deque<EventPtr> to_give;  // such keys, and those typed after them, still to be given
  MainLoopSource replay;         // gives them to the dialog, one a turn of the main loop
  std::string asked_folder;  // a folder the run itself asked the chooser to show
  std::string folder;        // the folder the chooser last said it shows
  guint32 question_seen = 0;  // when GTK's last question over the dialog came up
  guint map_signal = 0;
  gulong map_hook = 0;
  std::vector<GObjectPtr<GtkWidget>> over;  // GTK's windows over the dialog that the run watches

  GtkFileChooser* chooser() const { return GTK_FILE_CHOOSER(dialog.get()); }
};

// The pause that ends a run of typing: a key after it was pressed by someone who could look
// (the page's TYPING_PAUSE_MS).
constexpr gint32 kTypingPauseMs = 500;

// The local files the chooser names now (its name field or its list, as GTK decides).
std::vector<std::string> named_files(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n; n = n->next) out.emplace_back(static_cast<char*>(n->data));
  g_slist_free_full(names, g_free);
  return out;
}

GtkWidget* find_descendant(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct Search {
    const std::function<bool(GtkWidget*)>& match;
    GtkWidget* found = nullptr;
  } search{match};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (!s->found) s->found = find_descendant(child, s->match);
      },
      &search);
  return search.found;
}

const std::string& first_or_none(const std::vector<std::string>& names) {
  static const std::string none = "nothing";
  return names.empty() ? none : names.front();
}

// The X server's time now.
guint32 server_now(const DialogRun& run) {
  GdkWindow* window = gtk_widget_get_window(run.dialog.get());
  return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_get_server_time(window) : run.last_key;
}

// The keys of the run of typing going on from `at` (an X server time) on are held.
void hold_typing(DialogRun* run, guint32 at) {
  run->hold_armed = true;
  run->hold_since = at;
}

// Whether a key going down at `at` belongs to the run held: it came within a pause of the
// arming or of the key before. The first key after a pause ends the hold.
bool of_held_run(DialogRun* run, guint32 at) {
  if (!run->hold_armed) return false;
  guint32 from = run->hold_since;
  if (run->typed && static_cast<gint32>(run->last_key - from) > 0) from = run->last_key;
  if (static_cast<gint32>(at - from) < kTypingPauseMs) return true;
  run->hold_armed = false;
  return false;
}

// Whether the chooser still answers the user's confirmation: the user's press goes on, GTK
// checks the confirmed name (it shows the busy cursor meanwhile) or presses the button with
// its answer, or the run is about to judge that answer or to ask again. Once none of these
// holds, GTK stopped without an answer (it went into a folder that was typed, a name was
// empty).
bool still_answering(DialogRun* run) {
  if (!run->answering) return false;
  GdkWindow* window = gtk_widget_get_window(run->dialog.get());
  run->answering = run->user_pressing || run->gtk_answers || run->answer.pending() || run->restore.pending() ||
                   (window && gdk_window_get_cursor(window) != nullptr);
  return run->answering;
}

// A key in a question GTK put over the dialog answers only when it comes after a pause, both
// since the question came up and since the key before: typing that goes on at the question
// (the letters of a command, then its Enter) never answers it.
bool typed_on_at_question(const DialogRun& run, guint32 at) {
  guint32 from = run.question_seen;
  if (run.typed && static_cast<gint32>(run.last_key - from) > 0) from = run.last_key;
  return static_cast<gint32>(at - from) < kTypingPauseMs;
}

void unsay_held(DialogRun* run) {
  run->held = 0;
  run->said = false;
  gtk_widget_hide(run->word);
}

void user_confirmed(DialogRun* run) {
  run->confirmed = named_files(run->chooser());
  run->has_confirmed = true;
  run->asked.clear();
  run->answering = true;
  unsay_held(run);
  PELKO_LOG(LogLevel::Debug, "app", "file dialog confirmed " + first_or_none(run->confirmed));
  guint32 at = gtk_get_current_event_time();
  hold_typing(run, at != GDK_CURRENT_TIME ? at : server_now(*run));
}

// The dialog says that keys typed on were held and went nowhere.
void say_held(DialogRun* run) {
  if (run->said || run->held == 0 || run->confirmed.empty()) return;
  run->said = true;
  const std::string& first = run->confirmed.front();
  std::string text = "确认后接着输入的按键已忽略，没有发往任何地方。";
  if (run->kind == FileDialogKind::Save) {
    text += "按 Enter 保存为 \u2068" + std::string(GChars(g_filename_display_basename(first.c_str())).get()) +
            "\u2069。";
  } else {
    text += "按 Enter 确认所选。";
  }
  gtk_label_set_text(GTK_LABEL(run->word), text.c_str());
  gtk_widget_show(run->word);
  PELKO_LOG(LogLevel::Info, "app", "file dialog holds keys typed on after the confirmation of " + first);
}

// A key held: it fills nothing and answers nothing. One held while the chooser answers is
// kept until GTK says what the confirmation did; the dialog says so once that is known.
void key_held(DialogRun* run, GdkEventKey* key, bool answering) {
  run->held_down.push_back(key->hardware_keycode);
  run->held++;
  if (answering) {
    run->pending.emplace_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(key)));
  } else {
    say_held(run);
  }
}

// Keys of the dialog and of GTK's windows over it, before GTK sees them.
gboolean on_key(GtkWidget* window, GdkEventKey* key, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (window == run->dialog.get() && run->replay.pending()) {
    // keys held before are still to be given to the dialog: this one follows them
    run->to_give.emplace_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(key)));
    return TRUE;
  }
  auto down = std::find(run->held_down.begin(), run->held_down.end(), key->hardware_keycode);
  if (key->type == GDK_KEY_RELEASE) {
    if (down == run->held_down.end()) return FALSE;
    run->held_down.erase(down);
    // a held key's release goes nowhere either (or with its press, when that is given after all)
    if (window == run->dialog.get() && still_answering(run)) {
      run->pending.emplace_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(key)));
    }
    return TRUE;
  }
  if (down != run->held_down.end()) run->held_down.erase(down);  // its release was not seen
  if (key->is_modifier) return FALSE;  // a lone modifier is no typing
  bool held = of_held_run(run, key->time);
  if (window != run->dialog.get() && typed_on_at_question(*run, key->time)) held = true;
  run->typed = true;
  run->last_key = key->time;
  bool answering = window == run->dialog.get() && still_answering(run);
  if (!held && answering) held = key->keyval != GDK_KEY_Escape;
  PELKO_LOG(LogLevel::Debug, "app",
            std::string("file dialog key ") + (held ? "held" : "taken") + " at " + std::to_string(key->time) +
                (answering ? " while it answers" : "") + (window != run->dialog.get() ? " in a question" : "") +
                " (" + std::to_string(run->held) + " held before)");
  if (!held) return FALSE;
  key_held(run, key, answering);
  return TRUE;
}

// The keys held while the chooser answered a confirmation that only went into a folder, and
// those that came after them meanwhile, reach the dialog in the order they were typed, one a
// turn of the main loop after GTK's own work (the chooser follows its name field when idle:
// an Enter given with the name at once would find its button not yet enabled). They are
// judged there as any key: an Enter among them confirms the name typed before it.
gboolean replay_typed(gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  run->replay.ran();
  if (run->to_give.empty() || !run->done) return G_SOURCE_REMOVE;
  EventPtr key = std::move(run->to_give.front());
  run->to_give.pop_front();
  gtk_main_do_event(key.get());
  if (!run->to_give.empty() && run->done) {
    run->replay.set(g_idle_add_full(G_PRIORITY_LOW, replay_typed, run, nullptr));
  }
  return G_SOURCE_REMOVE;
}

// The chooser shows another folder. One the run asked for is its own doing, as is GTK's first
// one; otherwise the user went into it (a folder's name and Enter, a double click, the
// sidebar): when that was the answer to a confirmation, nothing was confirmed, and what was
// typed after it is the user's own input to the dialog.
void on_folder_changed(GtkFileChooser* chooser, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  GChars now{gtk_file_chooser_get_current_folder(chooser)};
  std::string shown = now ? now.get() : "";
  std::string before = std::exchange(run->folder, shown);
  if (!run->asked_folder.empty() && shown == run->asked_folder) {
    run->asked_folder.clear();
    return;
  }
  if (before.empty() || before == shown) return;
  if (run->gtk_answers || run->answer.pending() || run->restore.pending()) return;
  bool answered = still_answering(run);
  PELKO_LOG(LogLevel::Debug, "app",
            "file dialog went into " + shown + (answered ? " in answer to the confirmation" : "") + "; " +
                std::to_string(run->pending.size()) + " key events since go to it");
  run->answering = false;
  run->has_confirmed = false;
  run->confirmed.clear();
  run->asked.clear();
  run->hold_armed = false;
  unsay_held(run);
  for (const auto& e : run->pending) {
    auto down = std::find(run->held_down.begin(), run->held_down.end(), e->key.hardware_keycode);
    if (down != run->held_down.end()) run->held_down.erase(down);
  }
  for (auto& e : run->pending) run->to_give.push_back(std::move(e));
  run->pending.clear();
  if (!run->to_give.empty()) run->replay.set(g_idle_add_full(G_PRIORITY_LOW, replay_typed, run, nullptr));
}

// GTK's replace question answered: a Replace is the user's confirmation, made looking at it.
void on_question_answered(GtkDialog*, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (response != GTK_RESPONSE_ACCEPT) return;
  unsay_held(run);
}

// A dialog GTK opens over the chooser (its replace question, an error) comes up: it holds
// the run of typing going on from now on, and its keys are the run's first. (The chooser's
// menus, opened by a click, hold nothing.)
gboolean on_any_map(GSignalInvocationHint*, guint n, const GValue* params, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  GtkWidget* widget = n >= 1 ? static_cast<GtkWidget*>(g_value_peek_pointer(&params[0])) : nullptr;
  if (!GTK_IS_DIALOG(widget) || gtk_window_get_transient_for(GTK_WINDOW(widget)) != GTK_WINDOW(run->dialog.get())) {
    return TRUE;
  }
  if (std::none_of(run->over.begin(), run->over.end(), [widget](const auto& w) { return w.get() == widget; })) {
    run->over.push_back(retain(widget));
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key), run);
    g_signal_connect(widget, "key-release-event", G_CALLBACK(on_key), run);
    g_signal_connect(widget, "response", G_CALLBACK(on_question_answered), run);
  }
  // GTK's replace question presets Replace; the answer that keeps the file goes first: it is
  // the default and has the keyboard (the dialog's own map, after this hook, keeps that)
  GtkWidget* keep = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
  if (!run->asked.empty() && keep && gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT)) {
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(keep);
  }
  run->question_seen = server_now(*run);
  hold_typing(run, run->question_seen);
  return TRUE;
}

// The accept button pressed by Enter, a double click or its mnemonic (it clicks itself once
// its press ends), or by the chooser giving its answer.
void on_accept_activate(GtkButton*, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (run->gtk_answers) return;
  run->user_pressing = true;
  user_confirmed(run);
}

// Runs before the dialog's own handler, which answers.
void on_accept_clicked(GtkButton*, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (run->gtk_answers) {
    run->gtk_answers = false;  // the chooser's answer: judged in give_answer
  } else if (run->user_pressing) {
    run->user_pressing = false;  // the end of the user's press, confirmed when it began
  } else {
    user_confirmed(run);  // a click on the button
  }
}

gboolean on_any_answer(GSignalInvocationHint*, guint n, const GValue* params, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (n >= 1 && g_value_peek_pointer(&params[0]) == run->widget) run->gtk_answers = true;
  return TRUE;
}

gboolean restore_choice(gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  run->restore.ran();
  run->answering = false;
  run->pending.clear();  // the keys held while it answered went nowhere
  // the dialog asks again as a question coming up: the typing going on does not answer it
  hold_typing(run, server_now(*run));
  if (run->confirmed.empty()) return G_SOURCE_REMOVE;
  GtkFileChooser* chooser = run->chooser();
  const std::string& first = run->confirmed.front();
  GChars folder{g_path_get_dirname(first.c_str())};
  GChars shown_folder{gtk_file_chooser_get_current_folder(chooser)};
  gtk_file_chooser_unselect_all(chooser);
  if (!shown_folder || std::string(shown_folder.get()) != folder.get()) {
    run->asked_folder = folder.get();
    gtk_file_chooser_set_current_folder(chooser, folder.get());
  }
  if (run->kind == FileDialogKind::Save) {
    GChars base{g_path_get_basename(first.c_str())};
    gtk_file_chooser_set_current_name(chooser, base.get());
    // the keyboard goes to the name field, where the next Enter confirms that name
    const std::string shown = base.get();
    if (GtkWidget* entry = find_descendant(run->dialog.get(), [&shown](GtkWidget* w) {
          return GTK_IS_ENTRY(w) && gtk_widget_get_mapped(w) && shown == gtk_entry_get_text(GTK_ENTRY(w));
        })) {
      gtk_widget_grab_focus(entry);
    }
  } else {
    for (const auto& name : run->confirmed) gtk_file_chooser_select_filename(chooser, name.c_str());
  }
  PELKO_LOG(LogLevel::Info, "app",
            "file dialog asks again for " + first + " (it named " + first_or_none(run->refused) +
                (run->held > 0 ? "; " + std::to_string(run->held) + " keys typed on held" : "") + ")");
  say_held(run);
  return G_SOURCE_REMOVE;
}

// Nothing is answered: the user's confirmed choice goes back into the dialog, which stays.
void ask_again(DialogRun* run, std::vector<std::string> answered) {
  run->refused = std::move(answered);
  run->restore.set(g_idle_add(restore_choice, run));
}

GtkFileChooserConfirmation on_confirm_overwrite(GtkFileChooser* chooser, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  std::vector<std::string> now = named_files(chooser);
  if (!run->has_confirmed || now != run->confirmed || now.size() != 1 || run->held > 0) {
    // input since the confirmation changed the choice, or keys typed on went nowhere: no
    // question about another file, nor one the typing would answer
    ask_again(run, now);
    return GTK_FILE_CHOOSER_CONFIRMATION_SELECT_AGAIN;
  }
  run->asked = now.front();
  return GTK_FILE_CHOOSER_CONFIRMATION_CONFIRM;  // GTK's own question, naming the file
}

gboolean end_run(gpointer data) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  run->end.ran();
  gtk_widget_destroy(run->dialog.get());
  return G_SOURCE_REMOVE;
}

// The dialog's one answer goes to the page; the dialog goes once this emission is over.
void finish(DialogRun* run, json::Value result) {
  if (run->answer_hook) g_signal_remove_emission_hook(run->answer_signal, run->answer_hook);
  run->answer_hook = 0;
  if (run->map_hook) g_signal_remove_emission_hook(run->map_signal, run->map_hook);
  run->map_hook = 0;
  run->restore.cancel();
  run->answer.cancel();
  run->replay.cancel();
  g_signal_handlers_disconnect_by_data(run->dialog.get(), run);
  g_signal_handlers_disconnect_by_data(run->accept, run);
  for (const auto& w : run->over) g_signal_handlers_disconnect_by_data(w.get(), run);
  // what is typed from now on is for the window the dialog stood over
  if (GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(run->dialog.get()))) {
    std::vector<GtkWindow*> over;
    for (const auto& w : run->over) over.push_back(GTK_WINDOW(w.get()));
    hand_keyboard_back(GTK_WINDOW(run->dialog.get()), over, parent);
  }
  gtk_widget_hide(run->dialog.get());
  auto done = std::move(run->done);
  run->end.set(g_idle_add(end_run, run));
  done(json::dump_compact(result));
}

// The user confirmed `answered` and was asked about replacing it where it exists.
bool answer_holds(const DialogRun& run, const std::vector<std::string>& answered) {
  if (answered.empty() || !run.has_confirmed || answered != run.confirmed) return false;
  if (run.kind != FileDialogKind::Save) return true;
  return answered.size() == 1 &&
         (!g_file_test(answered.front().c_str(), G_FILE_TEST_EXISTS) || run.asked == answered.front());
}

// The chooser's accept, judged once the keys the window has got by then were seen (the GDK
// events waiting go before an idle callback): a key typed on just before the dialog would
// close is held, and the dialog stays, rather than the rest of the typing going elsewhere.
gboolean give_answer(gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  run->answer.ran();
  std::vector<std::string> answered = named_files(run->chooser());
  if (!answer_holds(*run, answered) || run->held > 0) {
    ask_again(run, answered);
    return G_SOURCE_REMOVE;
  }
  json::Value result = nullptr;
  run->folders->chosen(run->key, answered.front());
  if (run->multiple) {
    result = json::Value::array();
    for (const auto& name : answered) result.push_back(GChars(g_filename_display_name(name.c_str())).get());
  } else {
    result = GChars(g_filename_display_name(answered.front().c_str())).get();
  }
  finish(run, std::move(result));
  return G_SOURCE_REMOVE;
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (response != GTK_RESPONSE_ACCEPT) return finish(run, nullptr);
  run->answer.set(g_idle_add(give_answer, run));
}

// The window's close button and Esc answer through "response"; the run destroys the dialog.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

}  // namespace

void run_file_dialog(GtkWindow* parent, DialogFolders& folders, FileDialogKind kind, const nlohmann::json& options,
                     std::function<void(std::string)> done) {
  const nlohmann::json& o = options.is_object() ? options : nlohmann::json::object();
  bool directory = kind == FileDialogKind::Open && flag_of(o, "directory");
  GtkFileChooserAction action = kind == FileDialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_of(o, "title");
  // The chooser of GTK itself, not a GtkFileChooserNative: the run must see the dialog's
  // own signals and keep it open when its answer is not what the user confirmed.
  const char* accept = g_dgettext("gtk30", kind == FileDialogKind::Save ? "_Save"
                                           : directory                  ? "_Select"
                                                                        : "_Open");
  GtkWidget* widget = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parent, action,
                                                  g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, nullptr);
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
  gtk_file_chooser_set_local_only(chooser, TRUE);

  auto run = std::make_unique<DialogRun>();
  run->dialog = retain(widget);
  run->widget = find_descendant(widget, [](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_WIDGET(w) != 0; });
  // The accept button is watched before the dialog's own handler answers its click.
  run->accept = gtk_button_new_with_mnemonic(accept);
  gtk_widget_set_can_default(run->accept, TRUE);
  g_signal_connect(run->accept, "activate", G_CALLBACK(on_accept_activate), run.get());
  g_signal_connect(run->accept, "clicked", G_CALLBACK(on_accept_clicked), run.get());
  gtk_widget_show(run->accept);
  gtk_dialog_add_action_widget(GTK_DIALOG(widget), run->accept, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
  run->word = gtk_label_new(nullptr);  // shown when keys typed on were held
  gtk_label_set_line_wrap(GTK_LABEL(run->word), TRUE);
  gtk_label_set_xalign(GTK_LABEL(run->word), 0);
  gtk_file_chooser_set_extra_widget(chooser, run->word);
  run->kind = kind;
  run->folders = &folders;
  run->multiple = kind == FileDialogKind::Open && flag_of(o, "multiple");
  // One dialog of the page: its kind and title (the download's title names the file, but
  // the page gives that dialog its folder itself).
  run->key = std::string(kind == FileDialogKind::Save ? "save" : directory ? "folder" : "open") + "\n" + title;
  run->done = std::move(done);
  gtk_file_chooser_set_select_multiple(chooser, run->multiple);
  if (kind == FileDialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  std::string def = text_of(o, "defaultPath");
  std::string start = folders.start_folder(run->key, def);
  if (!start.empty()) {
    run->asked_folder = start;
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
  }
  if (!def.empty() && !g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
    GChars base{g_path_get_basename(def.c_str())};
    if (kind == FileDialogKind::Save && base && std::string(base.get()) != "." && std::string(base.get()) != "/") {
      gtk_file_chooser_set_current_name(chooser, base.get());
    } else if (kind == FileDialogKind::Open && g_file_test(def.c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(chooser, def.c_str());
    }
  }

  auto filters = o.find("filters");
  if (!directory && filters != o.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string name = text_of(f, "name");
      gtk_file_filter_set_name(filter, name.c_str());
      auto exts = f.find("extensions");
      if (exts != f.end() && exts->is_array()) {
        for (const auto& e : *exts) {
          if (e.is_string()) gtk_file_filter_add_pattern(filter, pattern_for(e.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }

  DialogRun* r = run.release();  // owned by the dialog's run until end_run
  r->answer_signal = r->widget ? g_signal_lookup("response-requested", G_OBJECT_TYPE(r->widget)) : 0;
  if (r->answer_signal != 0) {
    r->answer_hook = g_signal_add_emission_hook(r->answer_signal, 0, on_any_answer, r, nullptr);
  } else {
    // every press of the accept button then counts as the user's: the answer is checked
    // for the replace question only
    PELKO_LOG(LogLevel::Warn, "app", "file dialog: the chooser announces no answers");
  }
  if (kind == FileDialogKind::Save) {
    g_signal_connect(widget, "confirm-overwrite", G_CALLBACK(on_confirm_overwrite), r);
  }
  g_signal_connect(widget, "response", G_CALLBACK(on_response), r);
  g_signal_connect(widget, "current-folder-changed", G_CALLBACK(on_folder_changed), r);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key), r);
  g_signal_connect(widget, "key-release-event", G_CALLBACK(on_key), r);
  r->map_signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
  r->map_hook = g_signal_add_emission_hook(r->map_signal, 0, on_any_map, r, nullptr);
  gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace pelko::app
