// session_complete_remote, session_sysinfo: completion computed on the remote host, and
// the remote system summary.
#include "commands/handlers.h"
#include "engine/session/complete.h"
#include "engine/session/session_manager.h"
#include "engine/session/sysinfo.h"
#include "util/json.h"

namespace pelko::commands {

Outcome session_complete_remote(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(line, c.args.text("line"));
  PELKO_TRY(cursor, c.args.u64("cursor"));
  PELKO_TRY(cwd, c.args.opt_text("cwd"));
  auto script = session::completion_script(line, cursor, cwd);
  if (!script) return std::string("[]");  // nothing to complete: the session is not looked up
  PELKO_TRY(output, c.ctx.manager.session_exec(id, *script, session::kCompletionLimit));
  return json::dump_compact(json::Value(session::parse_completion_output(output)));
}

Outcome session_sysinfo(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(info, session::session_sysinfo(c.ctx.manager, id));
  return session::sysinfo_to_json(info);
}

}  // namespace pelko::commands
