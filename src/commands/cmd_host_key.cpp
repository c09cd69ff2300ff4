// host_key_forget: drops a remembered server key, so the next connection trusts it anew.
#include "commands/handlers.h"
#include "store/store.h"
#include "util/text.h"

namespace pelko::commands {

Outcome host_key_forget(Call& c) {
  PELKO_TRY(host, c.args.text("host"));
  PELKO_TRY(port, c.args.u16("port"));
  c.ctx.store.forget_host_key(fill("{}:{}", host, port));
  return json_null();
}

}  // namespace pelko::commands
