// The update check: fetch the manifest, read it, compare versions.
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/update.h"
#include "util/json.h"
#include "util/unicode.h"
#include "util/text.h"

namespace pelko {
namespace {
// The manifest is small; a wrong address serving a large file costs at most this much.
constexpr size_t kManifestCap = 256 * 1024;
}  // namespace

std::string update_status_json(const UpdateStatus& s) {
  return json::dump_compact(json::Value{{"current", s.current},
                                        {"latest", s.latest},
                                        {"available", s.available},
                                        {"notes", s.notes},
                                        {"pubDate", s.pub_date},
                                        {"url", s.url},
                                        {"size", s.size},
                                        {"sha256", s.sha256},
                                        {"source", s.source}});
}

Result<UpdateStatus> check_update(const std::string& current_version,
                                  const std::string& manifest_url, const HttpsOptions& https) {
  if (pelko::trim(manifest_url).empty()) {
    return Err("还没有配置更新源。在「设置 → 关于」里填入 update.json 的地址。");
  }
  std::string body;
  update_fetch::Handlers h;
  h.on_data = [&](std::string_view bytes) {
    size_t room = kManifestCap - body.size();
    body.append(bytes.substr(0, room));
    return body.size() < kManifestCap;  // what follows the cap is left unread
  };
  auto out = update_fetch::fetch_url(manifest_url, https, h);
  using Kind = update_fetch::Outcome::Kind;
  if (out.kind == Kind::RequestFailed) return Err(out.text);
  if (out.kind == Kind::ReadFailed) return Err(fill("读取更新清单失败：{}", out.text));

  auto manifest = read_manifest(body);
  if (!manifest) return std::move(manifest).take_error();
  return status_from_manifest(*manifest, current_version, manifest_url);
}

}  // namespace pelko
