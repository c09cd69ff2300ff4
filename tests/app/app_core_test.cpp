/*
 * Tests the app core: the asset provider that serves a brotli-compressed embedded table, the embed
 * tool that generates that table from a built page, the command permission list, and the framework
 * calls it serves. The asset tests build small tables in memory through Table, with keys,
 * compressed streams and sizes kept side by side. The embed tool tests run the tool as a child
 * process on a fixture page copied into a temporary folder for each test, then search the
 * generated source text. The permission tests check exact command names against the list and
 * against the served framework calls.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/acl.h"
#include "app/assets.h"
#include "app/embedded.h"
#include "app/framework_calls.h"

namespace fs = std::filesystem;

namespace pelko::app {
namespace {

// Compresses at quality 5 with window 22 into a buffer sized by the encoder's upper bound plus
// slack. BrotliEncoderCompress writes the real length back into n, and the resize trims the buffer
// to it. A failed compression only marks the test as failed.
std::string brotli(const std::string& s) {
  size_t n = BrotliEncoderMaxCompressedSize(s.size()) + 64;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// A small table like the embedded one, built in the test.
class Table {
 public:
  // Keeps the compressed stream, the key and the uncompressed size at the same index of three
  // parallel vectors. The size is what the provider must get back after decompressing.
  void add(const char* key, std::string served) {
    streams_.push_back(brotli(served));
    keys_.push_back(key);
    sizes_.push_back(served.size());
  }
  // Rebuilds files_ on each call so every EmbeddedFile points into streams_ as it is now. The
  // returned table borrows these vectors and hashes_, so the Table must outlive it and no add
  // should come after it.
  EmbeddedTable table() {
    files_.clear();
    for (size_t i = 0; i < keys_.size(); ++i) {
      files_.push_back(EmbeddedFile{keys_[i], reinterpret_cast<const unsigned char*>(streams_[i].data()),
                                    streams_[i].size(), sizes_[i]});
    }
    // Two script hashes, no icons, and false for the last flag, as the embed tool writes for a
    // complete page rather than the placeholder.
    return EmbeddedTable{files_.data(), files_.size(), hashes_, 2, nullptr, 0, false};
  }

 private:
  std::vector<const char*> keys_;
  std::vector<std::string> streams_;
  std::vector<size_t> sizes_;
  std::vector<EmbeddedFile> files_;
  const char* hashes_[2] = {"'sha256-AAA='", "'sha256-BBB='"};
};

// The policy expected on every .html answer. Its script-src lists exactly the two hashes in
// hashes_, so the two must change together.
const char kPolicy[] =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src 'self'";

TEST(Assets, LookupOrderTypesAndPolicy) {
  Table t;
  t.add("/index.html", "<html>page</html>");
  t.add("/assets/index-X1.js", "console.log(1)");
  t.add("/assets/index-X1.css", "body{}");
  t.add("/about.html", "about");
  t.add("/docs/index.html", "docs");
  t.add("/assets/a b.js", "spaced");
  auto table = t.table();
  AssetProvider assets(table);

  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // Rules covered: "/" and "" give /index.html, a name without an extension tries .html, a folder
  // tries its index.html, and percent escapes are decoded. Anything not found falls back to
  // /index.html as text/html. That includes a folder without an index, a mistyped hashed name, a
  // path climbing upward and a broken escape.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/index-X1.js", "/assets/index-X1.js", "text/javascript"},
      {"/assets/index-X1.css", "/assets/index-X1.css", "text/css"},
      {"/about", "/about.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/assets/a%20b.js", "/assets/a b.js", "text/javascript"},
      {"/assets/", "/index.html", "text/html"},           // a folder name
      {"/assets/index-X2.js", "/index.html", "text/html"},  // a mistyped name
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/%zz", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = assets.serve(c.path);
    EXPECT_EQ(r.key, c.key) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    // Only HTML documents carry the policy; scripts and styles get an empty csp.
    if (r.key.ends_with(".html")) {
      EXPECT_EQ(r.csp, kPolicy) << c.path;
    } else {
      EXPECT_EQ(r.csp, "") << c.path;
    }
  }
  EXPECT_EQ(assets.serve("/").body, "<html>page</html>");
  EXPECT_EQ(*assets.get("/assets/index-X1.js"), "console.log(1)");
  // Unlike serve, get has no fallback: an unknown key gives nullopt.
  EXPECT_FALSE(assets.get("/nothing").has_value());
}

TEST(Assets, DamagedStreamIsNotServed) {
  // These bytes are not a valid brotli stream, so get must give nothing rather than a partial
  // body. The served_size of 10 is never reached.
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00};
  EmbeddedFile files[] = {{"/index.html", junk, sizeof junk, 10}};
  EmbeddedTable table{files, 1, nullptr, 0, nullptr, 0, false};
  AssetProvider assets(table);
  EXPECT_FALSE(assets.get("/index.html").has_value());
}

TEST(Assets, EmbeddedTableDecompressesToItsSizes) {
  EmbeddedTable table = embedded_table();
  AssetProvider assets(table);
  ASSERT_GT(table.file_count, 0u);
  bool has_index = false;
  for (size_t i = 0; i < table.file_count; ++i) {
    auto body = assets.get(table.files[i].key);
    ASSERT_TRUE(body.has_value()) << table.files[i].key;
    EXPECT_EQ(body->size(), table.files[i].served_size) << table.files[i].key;
    has_index |= std::string(table.files[i].key) == "/index.html";
  }
  EXPECT_TRUE(has_index);
  EXPECT_GE(table.icon_count, 1u);
  // Every script of the page has its hash in the policy of the page document.
  size_t scripts = 0;
  for (size_t i = 0; i < table.file_count; ++i) scripts += std::string(table.files[i].key).ends_with(".js");
  EXPECT_EQ(table.hash_count, scripts);
  for (const auto& h : assets.script_hashes()) {
    // 53 is 8 characters of "'sha256-", plus 44 base64 characters of a 32-byte digest, plus the
    // closing quote.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_NE(assets.serve("/").csp.find(h), std::string::npos);
  }
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the source expression in the same form as the table's hashes: base64 of the SHA-256
// digest, quoted. The 44 characters and the terminating NUL fit in 64 bytes.
std::string sha256_source(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return std::string("'sha256-") + reinterpret_cast<char*>(b64) + "'";
}

class EmbedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and the two tool tests from sharing a
    // folder.
    dir_ = fs::temp_directory_path() / ("pelko-embed-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy(fs::path(PELKO_APP_FIXTURES) / "dist", dir_ / "dist", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string run() {
    // Arguments: page folder, icons folder (never created here), output file. Each is
    // single-quoted for the shell, and the tool's stderr is discarded.
    std::string cmd = std::string(PELKO_EMBED_TOOL) + " '" + (dir_ / "dist").string() + "' '" +
                      (dir_ / "icons").string() + "' '" + (dir_ / "out.cpp").string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return read(dir_ / "out.cpp");
  }
  fs::path dir_;
};

TEST_F(EmbedTool, CompletePageIsEmbeddedWithScriptHashes) {
  std::string out = run();
  EXPECT_NE(out.find("\"/index.html\""), std::string::npos);
  EXPECT_NE(out.find("\"/assets/app-Fx1.js\""), std::string::npos);
  EXPECT_NE(out.find("\"/assets/style-Fx1.css\""), std::string::npos);
  EXPECT_NE(out.find(sha256_source(read(dir_ / "dist/assets/app-Fx1.js"))), std::string::npos);
  EXPECT_EQ(out.find(sha256_source(read(dir_ / "dist/assets/style-Fx1.css"))), std::string::npos)
      << "only scripts are hashed";
  // The generated table ends in ", false};" for a real page and ", true};" for the placeholder.
  EXPECT_NE(out.find(", false};"), std::string::npos) << "not the placeholder";
}

TEST_F(EmbedTool, IncompleteOrMissingPageGivesThePlaceholder) {
  // Removing a script the page refers to makes the page incomplete. The tool then emits the
  // placeholder with no trace of that file.
  fs::remove(dir_ / "dist/assets/app-Fx1.js");
  std::string out = run();
  EXPECT_NE(out.find(", true};"), std::string::npos);
  EXPECT_EQ(out.find("app-Fx1"), std::string::npos);

  // With no page folder at all, the placeholder still provides /index.html.
  fs::remove_all(dir_ / "dist");
  out = run();
  EXPECT_NE(out.find(", true};"), std::string::npos);
  EXPECT_NE(out.find("\"/index.html\""), std::string::npos);
}

TEST(Acl, PermissionList) {
  // The count is pinned, so every grant added or removed must change this number.
  EXPECT_EQ(allowed_command_count(), 105u);
  const std::pair<const char*, bool> cases[] = {
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:window|minimize", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|close", true},
      {"plugin:window|is_maximized", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|start_resize_dragging", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:dialog|message", true},
      {"plugin:clipboard-manager|read_text", true},
      {"plugin:clipboard-manager|write_text", true},
      {"plugin:clipboard-manager|clear", false},
      {"plugin:window|set_size", false},
      {"plugin:window|show", false},
      {"plugin:window|hide", false},
      {"plugin:window|set_focus", false},
      {"plugin:window|create", false},
      {"plugin:window|set_decorations", false},
      {"plugin:global-shortcut|register", false},
      {"plugin:global-shortcut|unregister_all", false},
      {"plugin:app|app_hide", false},
      {"plugin:webview|create_webview", false},
      {"plugin:webview|set_webview_zoom", false},
      {"plugin:Window|close", false},
      {"plugin:window|", false},
      {"plugin:window", false},
      {"window|close", false},
      {"app_ping", false},
  };
  // Matching is exact and case-sensitive. A different case, an empty command, a missing "plugin:"
  // prefix and a bare command name are all refused.
  for (auto [cmd, want] : cases) EXPECT_EQ(command_allowed(cmd), want) << cmd;
  EXPECT_FALSE(command_allowed("plugin:window|close", "other")) << "grants are for window main";
  EXPECT_EQ(acl_refusal("plugin:window|set_size"),
            "Command plugin:window|set_size not allowed by ACL");
}

// The served framework calls (framework_calls.json, shared with the browser harness): each
// is on the permission list, found by its exact name, and fixed answers are JSON values.
TEST(FrameworkCalls, EveryServedCallIsPermittedAndFound) {
  size_t constants = 0;
  for (const auto& c : kFrameworkCalls) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_TRUE(command_allowed(c.name)) << "served but not on the permission list";
    // The lookup must return the very entry in kFrameworkCalls, so addresses are compared.
    EXPECT_EQ(find_framework_call(c.name), &c);
    if (c.op == FrameworkOp::answer_constant) {
      ++constants;
      // Constant answers must be JSON literals: true, false, or a string starting with a quote.
      EXPECT_TRUE(c.answer == "true" || c.answer == "false" || c.answer.starts_with('"')) << c.answer;
    } else {
      EXPECT_TRUE(c.answer.empty());
    }
  }
  EXPECT_GT(constants, 0u);
  // Permitted is not served: the permission list is wider than what the window does.
  EXPECT_TRUE(command_allowed("plugin:window|set_title"));
  // set_title is both permitted and served, while menu popup is permitted but not served. Lookup
  // is case-sensitive, so "Minimize" finds nothing.
  EXPECT_NE(find_framework_call("plugin:window|set_title"), nullptr);
  EXPECT_TRUE(command_allowed("plugin:menu|popup"));
  EXPECT_EQ(find_framework_call("plugin:menu|popup"), nullptr);
  EXPECT_EQ(find_framework_call("plugin:window|Minimize"), nullptr);
}

}  // namespace
}  // namespace pelko::app
