// Application commands: liveness, version, quit, external links, installer launch.
#include <string>

#include "commands/handlers.h"

namespace pelko::commands {

Outcome app_ping(Call&) { return json_string("pong"); }

Outcome app_version(Call&) { return json_string(kAppVersion); }

void app_quit(Call& call, Dispatcher::Reply reply) {
  reply(true, json_null());
  call.ctx.app.quit();
}

}  // namespace pelko::commands
