// Serving the embedded page: path lookup, content types and the content security policy.
//
// The web view asks for pelko://localhost/<path>; serve() answers every path, falling back
// to the page document, decompressing the stored brotli stream anew on each request (the
// page asks for each file once per start, so nothing is cached). Pure code, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/embedded.h"

namespace pelko::app {

// The scheme and origin the page is served from. The page's browser storage belongs to
// this origin, so it must not change between versions.
inline constexpr std::string_view kScheme = "pelko";
inline constexpr std::string_view kOrigin = "pelko://localhost";

// The policy line for a page document, with the script hashes added to script-src.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

class AssetProvider {
 public:
  explicit AssetProvider(const EmbeddedTable& table);

  // The decompressed bytes of one entry, or nothing when the key is not in the table
  // (or, which a built program never sees, its stream is damaged).
  std::optional<std::string> get(std::string_view key) const;
  const std::vector<std::string>& script_hashes() const { return hashes_; }

  struct Response {
    std::string key;           // the entry that answered
    std::string content_type;
    std::string body;
    std::string csp;           // empty unless the entry is a page document
  };
  // Answers one request path (as the URL carries it: percent-escapes not yet decoded).
  Response serve(std::string_view request_path) const;

 private:
  const EmbeddedFile* find(std::string_view key) const;
  EmbeddedTable table_;
  std::vector<std::string> hashes_;
};

// "text/html" for .html, "text/javascript" for .js, "text/css" for .css, …
std::string content_type_for(std::string_view key);

// Decodes %XX escapes; malformed escapes are kept as they are.
std::string percent_decode(std::string_view s);

}  // namespace pelko::app
