// profiles_list, profile_save, profile_delete, credential_get, credentials_set: saved
// connections and their protected secrets.
#include "commands/handlers.h"
#include "store/records.h"
#include "store/store.h"

namespace pelko::commands {

Outcome profiles_list(Call& c) { return profile_views_json(c.ctx.store.list_profiles()); }

// Args::record first refuses NUL in the profile's text fields, then profile_from_value decodes it;
// its failure is reported as an invalid `profile` argument. secret is read only once the profile
// has decoded.
Outcome profile_save(Call& c) {
  PELKO_TRY(raw, c.args.record("profile"));
  auto profile = profile_from_value(*raw);
  if (!profile) return c.args.invalid("profile", profile.error());
  PELKO_TRY(secret, c.args.opt_text("secret"));
  PELKO_TRY(view, c.ctx.store.save_profile(std::move(*profile), std::move(secret)));
  return profile_view_json(view);
}

Outcome profile_delete(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  c.ctx.store.delete_profile(id);
  return json_null();
}

Outcome credential_get(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(secret, c.ctx.store.read_credential(id));
  // An id with no stored secret answers null, not a failure.
  return secret ? json_string(*secret) : json_null();
}

Outcome credentials_set(Call& c) {
  PELKO_TRY(ids, c.args.texts("ids"));
  PELKO_TRY(secret, c.args.text("secret"));
  PELKO_TRY(count, c.ctx.store.set_credentials(ids, secret));
  // The number of updated profiles goes back as its decimal digits, which the page reads as a JSON
  // number.
  return std::to_string(count);
}

}  // namespace pelko::commands
