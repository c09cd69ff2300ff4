// Declarations of the 43 command functions, one group per command file.
// Internal to src/commands: the dispatcher's table refers to them by name.
#pragma once

#include "commands/command.h"

namespace pelko::commands {

// Application (cmd_app.cpp)
Outcome app_ping(Call&);
Outcome app_version(Call&);
void app_quit(Call&, Dispatcher::Reply);
Outcome open_external(Call&);
Outcome update_install(Call&);
// Update (cmd_update.cpp)
Outcome update_check(Call&);
Outcome update_download(Call&);
// Settings, profiles, secrets (cmd_settings.cpp)
Outcome settings_get(Call&);
Outcome settings_patch(Call&);
Outcome hotkey_set(Call&);
Outcome profiles_list(Call&);
Outcome profile_save(Call&);
Outcome profile_delete(Call&);
Outcome credential_get(Call&);
Outcome credentials_set(Call&);
Outcome host_key_forget(Call&);
// History (cmd_history.cpp)
Outcome history_add(Call&);
Outcome history_list(Call&);
Outcome history_clear(Call&);
Outcome history_delete(Call&);
// Import and export (cmd_import.cpp)
Outcome sessions_scan(Call&);
Outcome sessions_import(Call&);
Outcome sessions_export(Call&);
Outcome xshell_local_dir(Call&);
// Sessions (cmd_session.cpp)
Outcome session_open(Call&);
void session_write(Call&, Dispatcher::Reply);
void session_resize(Call&, Dispatcher::Reply);
Outcome session_close(Call&);
Outcome session_list(Call&);
Outcome session_complete_remote(Call&);
Outcome session_sysinfo(Call&);
// Local files (cmd_local.cpp)
Outcome local_list(Call&);
Outcome local_stat(Call&);
// Remote files (cmd_remote.cpp)
Outcome sftp_list(Call&);
Outcome sftp_home(Call&);
Outcome sftp_stat(Call&);
Outcome sftp_mkdir(Call&);
Outcome sftp_remove(Call&);
Outcome sftp_rename(Call&);
Outcome sftp_cancel(Call&);
// Transfers (cmd_transfer.cpp, cmd_folder_upload.cpp)
Outcome sftp_upload(Call&);
Outcome sftp_download(Call&);
Outcome sftp_upload_dir(Call&);

}  // namespace pelko::commands
