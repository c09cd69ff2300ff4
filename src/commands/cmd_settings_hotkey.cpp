// settings_get, settings_patch, hotkey_set: the settings file and the global shortcut.
#include "commands/handlers.h"
#include "store/records.h"
#include "store/store.h"
#include "util/text.h"

namespace pelko::commands {

Outcome settings_get(Call& c) { return settings_json(c.ctx.store.get_settings()); }

Outcome settings_patch(Call& c) {
  PELKO_TRY(raw, c.args.record("patch"));
  auto patch = settings_patch_from_value(*raw);
  if (!patch) return c.args.invalid("patch", patch.error());
  return settings_json(c.ctx.store.patch_settings(*patch));
}

Outcome hotkey_set(Call& c) {
  PELKO_TRY(accel, c.args.text("accel"));
  std::string text(trim_blanks(accel));
  if (text.empty()) return Err("快捷键不能为空");
  // The shortcut is registered first; only a registered shortcut is stored.
  if (Status s = c.ctx.app.apply_hotkey(text); !s) return std::move(s).take_error();
  return settings_json(c.ctx.store.set_hotkey(text));
}

}  // namespace pelko::commands
