// update_check, update_download, update_install: the self-update. The blocking HTTPS work
// runs on the blocking pool.
#include "commands/handlers.h"
#include "store/store.h"
#include "update/update.h"
#include "util/version.h"

namespace pelko::commands {

namespace {
bool blank(std::string_view s) { return trim_blanks(s).empty(); }
}  // namespace

Outcome update_check(Call& c) {
  PELKO_TRY(url, c.args.opt_text("url"));
  // A given address is used exactly as sent; a blank one falls back to the stored one.
  std::string address = (url && !blank(*url)) ? *url : c.ctx.store.get_settings().updateUrl;
  PELKO_TRY(status, run_job(
                        c.pools.blocking, [&] { return check_update(std::string(kVersion), address); },
                        "检查更新失败：{}"));
  return update_status_json(status);
}

Outcome update_download(Call& c) {
  PELKO_TRY(url, c.args.text("url"));
  PELKO_TRY(file_name, c.args.text("fileName"));
  PELKO_TRY(sha256, c.args.opt_text("sha256"));
  DownloadOptions options;
  options.updates_dir = c.ctx.store.data_dir() / "updates";
  PELKO_TRY(path, run_job(
                      c.pools.blocking,
                      [&] { return download_update(c.ctx.events, url, file_name, sha256, options); },
                      "下载失败：{}"));
  return json_string(path);
}

Outcome update_install(Call& c) {
  PELKO_TRY(path, c.args.text("path"));
  if (Status s = launch_installer(path); !s) return std::move(s).take_error();
  return json_null();
}

}  // namespace pelko::commands
