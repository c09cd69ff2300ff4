// history_add, history_list, history_clear, history_delete: the command history.
#include "commands/handlers.h"
#include "store/history.h"
#include "store/store.h"

namespace pelko::commands {

namespace {
// Used by history_list when the call has no limit or a null one; the store is asked for at most
// this many entries.
constexpr uint64_t kDefaultHistoryLimit = 300;
}

// Answers with the boolean that history_record returns; a NUL byte in scope or cmd is refused
// before the store is reached.
Outcome history_add(Call& c) {
  PELKO_TRY(scope, c.args.text("scope"));
  PELKO_TRY(cmd, c.args.text("cmd"));
  return json_bool(c.ctx.store.history().history_record(scope, cmd));
}

// A missing or null scope reaches history_query as nullopt, and a missing or null limit becomes
// 300.
Outcome history_list(Call& c) {
  PELKO_TRY(scope, c.args.opt_text("scope"));
  PELKO_TRY(limit, c.args.opt_u64("limit"));
  return history_list_json(c.ctx.store.history().history_query(scope, limit.value_or(kDefaultHistoryLimit)));
}

Outcome history_clear(Call& c) {
  PELKO_TRY(scope, c.args.opt_text("scope"));
  c.ctx.store.history().history_clear_scope(scope);
  return json_null();
}

Outcome history_delete(Call& c) {
  PELKO_TRY(scope, c.args.text("scope"));
  PELKO_TRY(cmd, c.args.text("cmd"));
  c.ctx.store.history().history_remove(scope, cmd);
  return json_null();
}

}  // namespace pelko::commands
