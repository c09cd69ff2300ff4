// Application commands: liveness, version, quit, external links, installer launch.
#include <string>

#include "commands/handlers.h"

namespace pelko::commands {

namespace {
constexpr std::string_view kAppVersion = "0.7.3";
}

Outcome app_ping(Call&) { return json_string("pong"); }

Outcome app_version(Call&) { return json_string(kAppVersion); }

void app_quit(Call& call, Dispatcher::Reply reply) {
  reply(true, json_null());
  call.ctx.app.quit();
}

}  // namespace pelko::commands
