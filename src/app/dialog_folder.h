// Where the page's file dialogs open. Without a folder from the page a dialog would open in
// the program's working folder, which means nothing to the user (it may be a source
// checkout): it opens in the folder last chosen in the same dialog this run, else in the
// user's home folder. No GTK here, so it is tested alone. Main thread only.
#pragma once

#include <map>
#include <string>

namespace pelko::app {

// The user's home folder as the file commands see it: USERPROFILE when set, else HOME;
// "" when neither is set.
std::string home_folder();

class DialogFolders {
 public:
  // The folder dialog `key` opens in, for the page's defaultPath (may be ""):
  // - defaultPath names an existing folder: that folder;
  // - defaultPath is absolute and its parent is an existing folder: that parent;
  // - else the folder last chosen in dialog `key`, while it is still a folder;
  // - else the home folder, when it is a folder; else "" (the dialog's own choice).
  std::string start_folder(const std::string& key, const std::string& default_path) const;
  // The user chose `path` in dialog `key`: the folder it is in is where that dialog opens next.
  void chosen(const std::string& key, const std::string& path);

 private:
  std::map<std::string, std::string> last_;
};

}  // namespace pelko::app
