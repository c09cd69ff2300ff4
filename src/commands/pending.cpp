// Commands whose lower layers are not in the tree yet answer a plain failure.
#include "commands/handlers.h"

namespace pelko::commands {

namespace {
Outcome not_ready(Call& c) { return Err(c.args.command() + " 暂不可用"); }
}  // namespace

Outcome session_open(Call& c) { return not_ready(c); }
void session_write(Call& c, Dispatcher::Reply r) { r(false, not_ready(c).error()); }
void session_resize(Call& c, Dispatcher::Reply r) { r(false, not_ready(c).error()); }
Outcome session_close(Call& c) { return not_ready(c); }

}  // namespace pelko::commands
