// The page's file dialogs: GTK file choosers, modal to the main window, answered
// asynchronously so the page and the back end keep running while one is open.
//
// Options (JSON object, every key optional): title, defaultPath, filters
// [{name, extensions:[...]}], and for open also directory and multiple. `done` receives
// the JSON result: a path, an array of paths (open with multiple), or null when the user
// cancelled. Save asks before it overwrites an existing file. The answer is what the user
// confirmed: where GTK's chooser would answer with another file (input that reached it while
// it checked the confirmed name), nothing is answered and the dialog asks again with the
// confirmed choice back in it (dialogs.cpp). Keys typed on after the confirmation fill and
// answer nothing, in the dialog or in GTK's replace question over it, until the typing
// pauses; when some were held the dialog asks again and says that they went nowhere. The
// replace question takes a key only after a pause before it, and its default keeps the
// file. An Enter on a folder's name only goes into that folder: what is typed after it is
// the dialog's. A
// dialog opens in the folder of defaultPath when it names one, else where that dialog was
// last used this run, else in the home folder; `folders` is that memory, owned by the
// window the dialog belongs to (dialog_folder.h). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dialog_folder.h"

namespace pelko::app {

enum class FileDialogKind { Open, Save };

// REQUIRES: `folders` outlives the dialog (the window owns both).
void run_file_dialog(GtkWindow* parent, DialogFolders& folders, FileDialogKind kind, const nlohmann::json& options,
                     std::function<void(std::string result_json)> done);

}  // namespace pelko::app
