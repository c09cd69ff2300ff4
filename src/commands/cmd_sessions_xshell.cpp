// sessions_scan, sessions_import, sessions_export, xshell_local_dir: importing sessions
// (Xshell files, archives, our own export) and exporting them.
#include "commands/handlers.h"
#include "store/store.h"
#include "store/transfer/import_merge.h"
#include "store/transfer/session_export.h"
#include "store/transfer/xshell_finder.h"

namespace pelko::commands {

// Unlike sessions_import, this passes no store to scan_sessions; the preview built for the path
// comes back as JSON.
Outcome sessions_scan(Call& c) {
  PELKO_TRY(path, c.args.text("path"));
  PELKO_TRY(preview, transfer::scan_sessions(path));
  return transfer::import_preview_json(preview);
}

Outcome sessions_import(Call& c) {
  PELKO_TRY(path, c.args.text("path"));
  // The mode text is passed on as sent, and import_sessions decides which modes it accepts.
  PELKO_TRY(mode, c.args.text("mode"));
  PELKO_TRY(result, transfer::import_sessions(c.ctx.store, path, mode));
  return transfer::import_result_json(result);
}

Outcome sessions_export(Call& c) {
  PELKO_TRY(path, c.args.text("path"));
  // Absent or null ids arrive as an empty optional and go to export_sessions unchanged.
  PELKO_TRY(ids, c.args.opt_texts("ids"));
  PELKO_TRY(include_secret, c.args.boolean("includeSecret"));
  PELKO_TRY(format, c.args.text("format"));
  PELKO_TRY(count, transfer::export_sessions(c.ctx.store, path, ids, include_secret, format));
  // The exported count is answered as a bare JSON number: 3 gives the text 3.
  return std::to_string(count);
}

Outcome xshell_local_dir(Call&) {
  auto dir = transfer::find_xshell_dir();
  // Takes no arguments and answers with the found folder as a JSON string, or null when none is
  // found.
  return dir ? json_string(dir->string()) : json_null();
}

}  // namespace pelko::commands
