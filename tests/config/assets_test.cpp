/*
 * Checks how compressed pages are found, named and protected when served, and which fixed values
 * the program is built with. Lookup rules run against a small table packed on the spot, so they do
 * not depend on the real pages; the built table is then compared with its source files byte for
 * byte. A path is decoded, tried as it stands, then as a page and as a folder, and at last falls
 * back to the entry page. The remaining tests pin the content types, the security policy and the
 * settings that tell the editions apart.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "config/app_config.h"
#include "config/assets.h"

namespace kestro::config {
namespace {

namespace fs = std::filesystem;

// The size variable works both ways: it goes in as the room available and comes back as the length
// written. The final resize cuts off the unused zero bytes, which would otherwise be counted as
// part of the stored asset.
std::string packed(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size, reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A small table of its own, so the rules are tested apart from whatever web/ holds.
class Table {
 public:
  // The map hands out its entries sorted by path, so the records are in path order however a test
  // lists them.
  explicit Table(std::map<std::string, std::string> files) {
    for (const auto& [path, plain] : files) {
      paths_.push_back(path);
      stored_.push_back(packed(plain));
      sizes_.push_back(plain.size());
    }
    // Needs a loop of its own: the records hold pointers into the stored strings, so those vectors
    // must have stopped growing before any pointer is taken.
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      records_.push_back({paths_[i], reinterpret_cast<const std::uint8_t*>(stored_[i].data()), stored_[i].size(), sizes_[i]});
    }
  }
  // The view is valid only while this table lives. A copied table would still point into the
  // strings of the one it was copied from.
  std::span<const EmbeddedAsset> span() const { return records_; }

 private:
  std::vector<std::string> paths_, stored_;
  std::vector<std::size_t> sizes_;
  std::vector<EmbeddedAsset> records_;
};

TEST(Assets, LookupRules) {
  const Table table(std::map<std::string, std::string>{{"/index.html", "ENTRY"},
                     {"/assets/index-CTszK9BD.js", "MAIN"},
                     {"/assets/my file.js", "SPACED"},
                     {"/about.html", "ABOUT"},
                     {"/docs/index.html", "DOCS"},
                     {"/caf\xc3\xa9.txt", "CAFE"}});
  struct Case {
    std::string path;
    std::string name;
    std::string bytes;
  };
  // "/docs" shows the full walk: docs and docs.html are missing, so docs/index.html answers. An
  // unknown path such as "/settings" ends at the entry page, and so does a misspelt script, which
  // means a wrong address gives a page and not an error. The returned name is that of the asset
  // found, not the one asked for.
  const std::vector<Case> cases = {
      {"/", "index.html", "ENTRY"},
      {"", "index.html", "ENTRY"},
      {"/index.html", "index.html", "ENTRY"},
      {"/assets/index-CTszK9BD.js", "assets/index-CTszK9BD.js", "MAIN"},
      {"/assets/index-CTszK9BD.js/", "assets/index-CTszK9BD.js", "MAIN"},
      {"/assets/index-CTszK9BD.js//", "index.html", "ENTRY"},  // only one slash is dropped
      {"/assets/my%20file.js", "assets/my file.js", "SPACED"},
      {"/caf%C3%A9.txt", "caf\xc3\xa9.txt", "CAFE"},
      {"/about", "about.html", "ABOUT"},
      {"/docs", "docs/index.html", "DOCS"},
      {"/docs/", "docs/index.html", "DOCS"},
      {"/settings", "index.html", "ENTRY"},
      {"/assets/index-XXXXXXXX.js", "index.html", "ENTRY"},
      {"/%FF", "index.html", "ENTRY"},
      {"/ASSETS/index-CTszK9BD.js", "index.html", "ENTRY"},  // exact, case-sensitive keys
  };
  for (const auto& c : cases) {
    const auto found = find_asset(table.span(), c.path);
    EXPECT_EQ(found.name, c.name) << c.path;
    EXPECT_EQ(found.bytes, c.bytes) << c.path;
  }
}

TEST(Assets, MissesAreLoggedAndOnlyAMissingEntryPageFails) {
  // No entry page in this table, so the last fallback misses too and the lookup has to throw.
  const Table table(std::map<std::string, std::string>{{"/app.js", "APP"}});
  std::vector<std::string> log;
  try {
    find_asset(table.span(), "/settings", [&log](std::string_view m) { log.emplace_back(m); });
    ADD_FAILURE() << "found something";
  } catch (const AssetNotFound& e) {
    EXPECT_STREQ(e.what(), "asset not found: settings");
  }
  // Four names are tried but only three lines are logged, because each line announces the next try
  // and the last miss becomes the exception. That names the path first asked for, without its
  // leading slash.
  EXPECT_EQ(log, (std::vector<std::string>{"asset settings not found; trying settings.html",
                                           "asset settings.html not found; trying settings/index.html",
                                           "asset settings/index.html not found; trying index.html"}));
}

TEST(Assets, PercentDecodingReplacesBrokenUtf8) {
  EXPECT_EQ(percent_decode_lossy("/a%20b"), "/a b");
  // Three escapes make one character, so the bytes must all be decoded before they are read as
  // UTF-8. A byte that cannot stand there, or a sequence cut short as in "%C3", becomes the
  // replacement character, while a percent sign without two hex digits stays as typed.
  EXPECT_EQ(percent_decode_lossy("/%e2%82%ac"), "/\xe2\x82\xac");
  EXPECT_EQ(percent_decode_lossy("/%FF.js"), "/\xef\xbf\xbd.js");
  EXPECT_EQ(percent_decode_lossy("/%C3"), "/\xef\xbf\xbd");
  EXPECT_EQ(percent_decode_lossy("/100%"), "/100%");
  EXPECT_EQ(percent_decode_lossy("/%zz"), "/%zz");
}

TEST(Assets, ContentTypesByExtension) {
  // The extension is matched without regard to case, and a dot in a folder's name does not count:
  // "dir.v2/file" has no extension and gets the general binary type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},  {"assets/a.js", "text/javascript; charset=utf-8"},
      {"a.CSS", "text/css; charset=utf-8"},        {"logo.svg", "image/svg+xml"},
      {"favicon.png", "image/png"},                {"sql-wasm.wasm", "application/wasm"},
      {"README", "application/octet-stream"},      {"dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Assets, TheBuiltTableHoldsThePagesExactly) {
  const fs::path source = KESTRO_SOURCE_DIR;
  std::map<std::string, fs::path> expected;
  for (const auto& e : fs::recursive_directory_iterator(source / "web")) {
    // Paths are written with forward slashes on every platform, to match the keys of the table.
    if (e.is_regular_file()) expected["/" + fs::relative(e.path(), source / "web").generic_string()] = e.path();
  }
  expected["/vendor/preact.module.js"] = source / "node_modules/preact/dist/preact.module.js";
  expected["/vendor/hooks.module.js"] = source / "node_modules/preact/hooks/dist/hooks.module.js";
  expected["/vendor/htm.module.js"] = source / "node_modules/htm/dist/htm.module.js";

  std::map<std::string, std::string> served;
  for (const auto& a : embedded_assets()) {
    // Compression can make a very small file slightly larger, hence the allowance of 64 bytes.
    EXPECT_LE(a.size, a.plain_size + 64) << a.path;  // stored compressed
    served[std::string(a.path)] = find_asset(embedded_assets(), a.path).bytes;
  }
  // Equal counts together with every expected path being present prove that the two sets are the
  // same, so a stray extra asset fails as well.
  ASSERT_EQ(served.size(), expected.size());
  for (const auto& [path, file] : expected) {
    // Stops the test before the lookup below, which would add an empty entry for a missing path.
    ASSERT_TRUE(served.count(path)) << path;
    EXPECT_EQ(served[path], read(file)) << path;
  }
}

TEST(Assets, ThePolicyAdmitsTheAppsOwnScriptsOnly) {
  const std::string csp = content_security_policy();
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  // The one inline script of the entry page is the import map, admitted by its hash.
  EXPECT_EQ(inline_script_hashes().size(), 1u);
  // A print's style nonce admits styles only, and only base64 text is taken as one.
  const std::string printing = content_security_policy("AbC+/9==");
  EXPECT_NE(printing.find("style-src 'self' 'nonce-AbC+/9=='; img-src"), std::string::npos);
  EXPECT_NE(printing.find("script-src 'self' 'sha256-"), std::string::npos);
  // The search starts 30 characters into the style rule, past the start of its own nonce at 18, so
  // it finds only a second one in what follows.
  EXPECT_EQ(printing.find("nonce", printing.find("style-src") + 30), std::string::npos);
  // Quotes and spaces are not base64, so the whole value is dropped and the policy is the same as
  // without a nonce; no part of the text reaches the header.
  EXPECT_EQ(content_security_policy("x' 'unsafe-inline"), csp);
}

TEST(Config, CompiledInValues) {
  const AppConfig& c = compiled_config();
  EXPECT_EQ(c.product_name, "Kestro POS");
  EXPECT_EQ(c.version, "2.3.0");
  EXPECT_EQ(c.identifier, "com.kestrolabs.pos");
  EXPECT_EQ(c.package_name, "kestro-pos");
  EXPECT_EQ(c.package_description, "Kestro POS - offline-first point of sale for Zimbabwean SME retailers");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "Kestro POS");
  EXPECT_EQ(c.main_window.content, "index.html");
  EXPECT_EQ(c.main_window.width, 1280);
  EXPECT_EQ(c.main_window.height, 800);
  EXPECT_EQ(c.main_window.min_width, 1024);
  EXPECT_EQ(c.main_window.min_height, 680);
  EXPECT_EQ(c.icon_size, 32);
  // Four bytes for each pixel: 32 x 32 x 4 = 4096.
  EXPECT_EQ(c.icon_rgba.size(), 4096u);
  EXPECT_EQ(database_file_name(c), "kestro-pos.db");
}

TEST(Config, EditionsByIdentifier) {
  EXPECT_EQ(edition_of("com.kestrolabs.pos"), Edition::pos);
  EXPECT_EQ(edition_of("com.kestrolabs.practice"), Edition::practice);
  // The identifier is compared exactly: another case, a trailing space or an empty text all give
  // the ordinary edition.
  EXPECT_EQ(edition_of("com.kestrolabs.Practice"), Edition::pos);
  EXPECT_EQ(edition_of("com.kestrolabs.practice "), Edition::pos);
  EXPECT_EQ(edition_of(""), Edition::pos);
  // Takes a copy, because the compiled configuration is shared and constant; only the identifier
  // is changed, and the database name follows from it.
  auto practice = compiled_config();
  practice.identifier = "com.kestrolabs.practice";
  EXPECT_EQ(database_file_name(practice), "kestro-practice.db");
}

}  // namespace
}  // namespace kestro::config
