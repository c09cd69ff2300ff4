// Declarations of the 44 command functions, grouped by the cmd_*.cpp file that defines
// them (a test checks that each group's file holds its functions). Internal to
// src/commands: the command table (command_table.cpp) refers to them by name.
#pragma once

#include "commands/command.h"

namespace pelko::commands {

// cmd_app.cpp
Outcome app_ping(Call&);
Outcome app_version(Call&);
void app_quit(Call&, Dispatcher::Reply);
// cmd_open_external.cpp
Outcome open_external(Call&);
// cmd_update.cpp
Outcome update_check(Call&);
Outcome update_download(Call&);
Outcome update_install(Call&);
// cmd_settings_hotkey.cpp
Outcome settings_get(Call&);
Outcome settings_patch(Call&);
Outcome hotkey_set(Call&);
// cmd_profiles_credentials.cpp
Outcome profiles_list(Call&);
Outcome profile_save(Call&);
Outcome profile_delete(Call&);
Outcome credential_get(Call&);
Outcome credentials_set(Call&);
// cmd_host_key.cpp
Outcome host_key_forget(Call&);
// cmd_history.cpp
Outcome history_add(Call&);
Outcome history_list(Call&);
Outcome history_clear(Call&);
Outcome history_delete(Call&);
// cmd_sessions_xshell.cpp
Outcome sessions_scan(Call&);
Outcome sessions_import(Call&);
Outcome sessions_export(Call&);
Outcome xshell_local_dir(Call&);
// cmd_session.cpp
Outcome session_open(Call&);
void session_write(Call&, Dispatcher::Reply);
void session_resize(Call&, Dispatcher::Reply);
Outcome session_ack(Call&);
Outcome session_close(Call&);
Outcome session_list(Call&);
// cmd_session_complete_sysinfo.cpp
Outcome session_complete_remote(Call&);
Outcome session_sysinfo(Call&);
// cmd_local.cpp
Outcome local_list(Call&);
Outcome local_stat(Call&);
// cmd_sftp.cpp
Outcome sftp_list(Call&);
Outcome sftp_home(Call&);
Outcome sftp_stat(Call&);
Outcome sftp_mkdir(Call&);
Outcome sftp_remove(Call&);
Outcome sftp_rename(Call&);
Outcome sftp_cancel(Call&);
// cmd_sftp_upload_download.cpp
Outcome sftp_upload(Call&);
Outcome sftp_download(Call&);
// cmd_sftp_upload_dir.cpp
Outcome sftp_upload_dir(Call&);

}  // namespace pelko::commands
