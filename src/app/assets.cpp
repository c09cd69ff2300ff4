// Embedded page serving: see assets.h.
#include "app/assets.h"

#include <brotli/decode.h>

#include <cstring>

namespace pelko::app {

// Each hash is appended to script-src as given, after 'self' and a space: one hash "h" gives
// "script-src 'self' h".
std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  // The page talks to the back end through the web view's script message handler, not
  // over the network, and this host serves no local files: only the own origin is listed.
  std::string script_src = "script-src 'self'";
  for (const auto& h : script_hashes) script_src += " " + h;
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
         script_src + "; connect-src 'self'";
}

// The hashes are copied once here, so each page response reuses the same vector instead of
// rebuilding it from the table.
AssetProvider::AssetProvider(const EmbeddedTable& table) : table_(table) {
  for (size_t i = 0; i < table.hash_count; ++i) hashes_.emplace_back(table.script_hashes[i]);
}

// This is a linear scan that matches the whole key. With duplicate keys, the first entry wins, and
// a missing key gives nullptr.
const EmbeddedFile* AssetProvider::find(std::string_view key) const {
  for (size_t i = 0; i < table_.file_count; ++i) {
    if (key == table_.files[i].key) return &table_.files[i];
  }
  return nullptr;
}

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  const EmbeddedFile* f = find(key);
  if (!f) return std::nullopt;
  // The buffer is sized to served_size before decoding. A stream that needs more room fails to
  // decode, and a shorter result is rejected below, so a returned body always has exactly
  // served_size bytes.
  std::string out(f->served_size, '\0');
  size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(f->size, f->data, &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != f->served_size) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view key) {
  struct Type {
    const char* ext;
    const char* type;
  };
  static const Type kTypes[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},    {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},   {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".woff", "font/woff"},  {".ttf", "font/ttf"},       {".wasm", "application/wasm"},
  };
  // The first extension suffix that matches decides the type; any other key is served as
  // application/octet-stream.
  for (const auto& t : kTypes) {
    if (key.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after '%'. "%2Fa" becomes "/a", while a trailing "%4" or a
    // non-hex "%zz" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

AssetProvider::Response AssetProvider::serve(std::string_view request_path) const {
  std::string_view p = request_path;
  // Only one trailing slash is dropped, and this happens before decoding, so "/docs/" looks up
  // "/docs".
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For "about", the lookup order is "/about", "/about.html", "/about/index.html", then
  // "/index.html". An unknown path therefore gets the page document.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    auto body = get(key);
    if (!body) continue;
    Response r;
    r.key = key;
    r.content_type = content_type_for(key);
    r.body = std::move(*body);
    // Only .html entries carry the policy; every other response leaves csp empty.
    if (key.ends_with(".html")) r.csp = content_security_policy(hashes_);
    return r;
  }
  // Only reachable with a table that lacks "/index.html".
  return Response{"", "text/plain", "", ""};
}

}  // namespace pelko::app
