// GTK file choosers for the page: see dialogs.h.
#include "app/dialogs.h"

#include <memory>
#include <string>

#include "app/gobject_ptr.h"
#include "util/json.h"

namespace pelko::app {
namespace {

std::string text_of(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// "xsh" -> "*.[xX][sS][hH]": extensions match whatever their letter case.
std::string pattern_for(const std::string& ext) {
  if (ext == "*" || ext.empty()) return "*";
  std::string p = "*.";
  for (char c : ext) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      char lo = static_cast<char>(c | 0x20), up = static_cast<char>(c & ~0x20);
      p += '[';
      p += lo;
      p += up;
      p += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

struct DialogRun {
  GObjectPtr<GtkFileChooserNative> native;
  bool multiple = false;
  std::string key;  // which dialog this is, for its start folder
  DialogFolders* folders = nullptr;  // the window's memory of where its dialogs were used
  std::function<void(std::string)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  json::Value result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (run->multiple) {
      result = json::Value::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      if (names) run->folders->chosen(run->key, static_cast<char*>(names->data));
      for (GSList* n = names; n; n = n->next) {
        result.push_back(GChars(g_filename_display_name(static_cast<char*>(n->data))).get());
      }
      g_slist_free_full(names, g_free);
    } else if (GChars name{gtk_file_chooser_get_filename(chooser)}) {
      run->folders->chosen(run->key, name.get());
      result = GChars(g_filename_display_name(name.get())).get();
    }
  }
  run->native.reset();
  run->done(json::dump_compact(result));
}

}  // namespace

void run_file_dialog(GtkWindow* parent, DialogFolders& folders, FileDialogKind kind, const nlohmann::json& options,
                     std::function<void(std::string)> done) {
  const nlohmann::json& o = options.is_object() ? options : nlohmann::json::object();
  bool directory = kind == FileDialogKind::Open && flag_of(o, "directory");
  GtkFileChooserAction action = kind == FileDialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_of(o, "title");
  auto native = adopt(gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent,
                                                  action, nullptr, nullptr));
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(native.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
  gtk_file_chooser_set_local_only(chooser, TRUE);

  auto run = std::make_unique<DialogRun>();
  run->native = std::move(native);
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
  if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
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

  g_signal_connect(dialog, "response", G_CALLBACK(on_response), run.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace pelko::app
