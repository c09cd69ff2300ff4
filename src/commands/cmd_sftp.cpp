// sftp_list, sftp_home, sftp_stat, sftp_mkdir, sftp_remove, sftp_rename, sftp_cancel: thin
// calls into the session's RemoteFs, and transfer cancel.
#include "commands/handlers.h"
#include "engine/remote.h"
#include "engine/session/session_manager.h"

namespace pelko::commands {

// Each handler here decodes all its arguments before calling session_sftp, so a bad argument fails
// without asking the session for its RemoteFs.
Outcome sftp_list(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(path, c.args.text("path"));
  PELKO_TRY(fs, c.ctx.manager.session_sftp(id));
  PELKO_TRY(entries, fs->list(path));
  return engine::remote_entries_to_json(entries);
}

Outcome sftp_home(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(fs, c.ctx.manager.session_sftp(id));
  PELKO_TRY(home, fs->home());
  return json_string(home);
}

Outcome sftp_stat(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(path, c.args.text("path"));
  PELKO_TRY(fs, c.ctx.manager.session_sftp(id));
  // stat yields a single entry, so it is written with remote_entry_to_json rather than the list
  // form.
  PELKO_TRY(entry, fs->stat(path));
  return engine::remote_entry_to_json(entry);
}

namespace {
// Turns a Status into an outcome: its failure, or JSON null when it succeeded.
Outcome null_or(Status s) {
  if (!s) return std::move(s).take_error();
  return json_null();
}
}  // namespace

Outcome sftp_mkdir(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(path, c.args.text("path"));
  PELKO_TRY(fs, c.ctx.manager.session_sftp(id));
  return null_or(fs->mkdir(path));
}

Outcome sftp_remove(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(path, c.args.text("path"));
  // The caller says whether the path is a folder, and remove gets that flag as sent.
  PELKO_TRY(is_dir, c.args.boolean("isDir"));
  PELKO_TRY(fs, c.ctx.manager.session_sftp(id));
  return null_or(fs->remove(path, is_dir));
}

Outcome sftp_rename(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(from, c.args.text("from"));
  PELKO_TRY(to, c.args.text("to"));
  PELKO_TRY(fs, c.ctx.manager.session_sftp(id));
  return null_or(fs->rename(from, to));
}

// No session is looked up: the manager's transfers() cancels by task name, and the answer is the
// true or false that cancel returns.
Outcome sftp_cancel(Call& c) {
  PELKO_TRY(task, c.args.text("task"));
  return json_bool(c.ctx.manager.transfers().cancel(task));
}

}  // namespace pelko::commands
