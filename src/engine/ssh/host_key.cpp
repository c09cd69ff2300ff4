#include "engine/ssh/host_key.h"

#include <openssl/sha.h>

#include "util/base64.h"
#include "util/text.h"

namespace pelko::ssh {

using engine::KnownHostsAccess;

std::string fingerprint_of_blob(const std::string& blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  return "SHA256:" + base64_encode_unpadded(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

HostKeyCheck verify_host_key(const KnownHostsAccess& known_hosts, const std::string& key,
                             const std::string& fingerprint) {
  HostKeyCheck out;
  out.fingerprint = fingerprint;
  std::optional<std::string> stored =
      known_hosts.trust_if_absent ? known_hosts.trust_if_absent(key, fingerprint) : std::nullopt;
  if (!stored) {
    out.newly_stored = true;
  } else if (*stored != fingerprint) {
    out.previous = *stored;
  }
  return out;
}

std::string changed_host_key_message(const std::string& previous, const std::string& presented) {
  return fill(
      "主机密钥已变更，连接已中止。\n原指纹：{}\n新指纹：{}\n若确认服务器重装过系统，请点标签页上的「信任新指纹」，或在会话列表的菜单里选「重置主机指纹」后重新连接。",
      previous, presented);
}

}  // namespace pelko::ssh
