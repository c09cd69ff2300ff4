// Settings, profile and secret commands.
#include "commands/handlers.h"
#include "store/records.h"
#include "store/store.h"
#include "util/text.h"

namespace pelko::commands {

Outcome settings_get(Call& c) { return settings_json(c.ctx.store.get_settings()); }

Outcome settings_patch(Call& c) {
  // Decoding has two steps, the record and then settings_patch_from_value; a failure in the second
  // step is reported against the key patch, the same way a decoding failure is.
  PELKO_TRY(raw, c.args.record("patch"));
  auto patch = settings_patch_from_value(*raw);
  if (!patch) return c.args.invalid("patch", patch.error());
  // The answer is the whole settings object as patch_settings returns it, not just the patch.
  return settings_json(c.ctx.store.patch_settings(*patch));
}

Outcome hotkey_set(Call& c) {
  PELKO_TRY(accel, c.args.text("accel"));
  // Trimming removes Unicode white space, so an accelerator made only of spaces counts as empty
  // and is refused before anything is registered.
  std::string text(trim_blanks(accel));
  if (text.empty()) return Err("快捷键不能为空");
  // The shortcut is registered first; only a registered shortcut is stored.
  if (Status s = c.ctx.app.apply_hotkey(text); !s) return std::move(s).take_error();
  return settings_json(c.ctx.store.set_hotkey(text));
}

Outcome profiles_list(Call& c) { return profile_views_json(c.ctx.store.list_profiles()); }

Outcome profile_save(Call& c) {
  PELKO_TRY(raw, c.args.record("profile"));
  // The profile is decoded before the optional secret, so a bad profile fails before the secret is
  // read.
  auto profile = profile_from_value(*raw);
  if (!profile) return c.args.invalid("profile", profile.error());
  PELKO_TRY(secret, c.args.opt_text("secret"));
  PELKO_TRY(view, c.ctx.store.save_profile(std::move(*profile), std::move(secret)));
  return profile_view_json(view);
}

Outcome profile_delete(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  // Answers null whatever delete_profile does, because no result of it is read.
  c.ctx.store.delete_profile(id);
  return json_null();
}

Outcome credential_get(Call& c) {
  PELKO_TRY(id, c.args.text("id"));
  PELKO_TRY(secret, c.ctx.store.read_credential(id));
  // Null when the store holds no secret for this id.
  return secret ? json_string(*secret) : json_null();
}

Outcome credentials_set(Call& c) {
  PELKO_TRY(ids, c.args.texts("ids"));
  PELKO_TRY(secret, c.args.text("secret"));
  // The one secret goes to every listed id, and the answer is the count the store reports, as a
  // JSON number.
  PELKO_TRY(count, c.ctx.store.set_credentials(ids, secret));
  return std::to_string(count);
}

Outcome host_key_forget(Call& c) {
  PELKO_TRY(host, c.args.text("host"));
  PELKO_TRY(port, c.args.u16("port"));
  c.ctx.store.forget_host_key(fill("{}:{}", host, port));
  return json_null();
}

}  // namespace pelko::commands
