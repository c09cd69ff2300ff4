// app_ping, app_version, app_quit: liveness, the program version, the end of the program.
#include <string>

#include "commands/handlers.h"
#include "util/version.h"

namespace pelko::commands {

Outcome app_ping(Call&) { return json_string("pong"); }

Outcome app_version(Call&) { return json_string(kVersion); }

void app_quit(Call& call, Dispatcher::Reply reply) {
  reply(true, json_null());
  call.ctx.app.quit();
}

}  // namespace pelko::commands
