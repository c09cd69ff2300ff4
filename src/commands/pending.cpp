// Commands whose lower layers are not in the tree yet answer a plain failure.
#include "commands/handlers.h"

namespace pelko::commands {

namespace {
Outcome not_ready(Call& c) { return Err(c.args.command() + " 暂不可用"); }
}

Outcome update_check(Call& c) { return not_ready(c); }
Outcome update_download(Call& c) { return not_ready(c); }
Outcome settings_get(Call& c) { return not_ready(c); }
Outcome settings_patch(Call& c) { return not_ready(c); }
Outcome hotkey_set(Call& c) { return not_ready(c); }
Outcome profiles_list(Call& c) { return not_ready(c); }
Outcome profile_save(Call& c) { return not_ready(c); }
Outcome profile_delete(Call& c) { return not_ready(c); }
Outcome credential_get(Call& c) { return not_ready(c); }
Outcome credentials_set(Call& c) { return not_ready(c); }
Outcome host_key_forget(Call& c) { return not_ready(c); }
Outcome history_add(Call& c) { return not_ready(c); }
Outcome history_list(Call& c) { return not_ready(c); }
Outcome history_clear(Call& c) { return not_ready(c); }
Outcome history_delete(Call& c) { return not_ready(c); }
Outcome sessions_scan(Call& c) { return not_ready(c); }
Outcome sessions_import(Call& c) { return not_ready(c); }
Outcome sessions_export(Call& c) { return not_ready(c); }
Outcome xshell_local_dir(Call& c) { return not_ready(c); }
Outcome session_open(Call& c) { return not_ready(c); }
void session_write(Call& c, Dispatcher::Reply r) { r(false, not_ready(c).error()); }
void session_resize(Call& c, Dispatcher::Reply r) { r(false, not_ready(c).error()); }
Outcome session_close(Call& c) { return not_ready(c); }
Outcome session_list(Call& c) { return not_ready(c); }
Outcome session_complete_remote(Call& c) { return not_ready(c); }
Outcome session_sysinfo(Call& c) { return not_ready(c); }
Outcome sftp_list(Call& c) { return not_ready(c); }
Outcome sftp_home(Call& c) { return not_ready(c); }
Outcome sftp_stat(Call& c) { return not_ready(c); }
Outcome sftp_mkdir(Call& c) { return not_ready(c); }
Outcome sftp_remove(Call& c) { return not_ready(c); }
Outcome sftp_rename(Call& c) { return not_ready(c); }
Outcome sftp_cancel(Call& c) { return not_ready(c); }
Outcome sftp_upload(Call& c) { return not_ready(c); }
Outcome sftp_download(Call& c) { return not_ready(c); }
Outcome sftp_upload_dir(Call& c) { return not_ready(c); }

}  // namespace pelko::commands
