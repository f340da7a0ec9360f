// The asset table: lookup order, Brotli round trip, content types, and the
// assets compiled into the program.
#include "app/config/asset_table.h"
#include "app/config/app_context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::config {
namespace {

std::vector<std::uint8_t> brotli(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(
      BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()),
      BROTLI_TRUE);
  out.resize(size);
  return out;
}

class AssetTableTest : public ::testing::Test {
 protected:
  AssetTableTest() {
    for (const char* p :
         {"/index.html", "/splash.html", "/icon.png", "/docs/index.html", "/assets/app.js"}) {
      texts_.emplace_back(std::string("content of ") + p);
      streams_.push_back(brotli(texts_.back()));
    }
    const char* paths[] = {"/index.html", "/splash.html", "/icon.png", "/docs/index.html",
                           "/assets/app.js"};
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      entries_.push_back({paths[i], streams_[i].data(), streams_[i].size(), texts_[i].size()});
    }
  }
  std::vector<std::string> texts_;
  std::vector<std::vector<std::uint8_t>> streams_;
  std::vector<AssetEntry> entries_;
};

TEST_F(AssetTableTest, ResolvesInTheShellsLookupOrder) {
  AssetTable table(entries_, "");
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "/index.html"},     // relative page of window main
      {"/splash.html", "/splash.html"},  // absolute page of the splash window
      {"/splash", "/splash.html"},       // ".html" appended
      {"/docs", "/docs/index.html"},     // "/index.html" appended
      {"/docs/", "/docs/index.html"},    // with a trailing separator
      {"icon.png", "/icon.png"},         // relative picture
      {"/favicon.ico", "/index.html"},   // missing: the main page
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/Index.html", "/index.html"},  // case matters: missing, so the main page
      {"/assets/app.js", "/assets/app.js"},
  };
  for (const auto& [request, key] : cases) {
    auto got = table.resolve(request);
    ASSERT_TRUE(got) << request;
    EXPECT_EQ(*got, key) << request;
  }
}

TEST_F(AssetTableTest, UnpacksEachRequestIntoItsOwnBuffer) {
  AssetTable table(entries_, "default-src 'self'");
  auto a = table.load("/splash");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a.value().key, "/splash.html");
  EXPECT_EQ(a.value().content_type, "text/html");
  EXPECT_EQ(std::string(a.value().bytes.begin(), a.value().bytes.end()), "content of /splash.html");
  auto b = table.load("/splash.html");
  ASSERT_TRUE(b);
  EXPECT_NE(a.value().bytes.data(), b.value().bytes.data());
  EXPECT_EQ(table.content_security_policy(), "default-src 'self'");
}

TEST_F(AssetTableTest, WithoutAMainPageAMissingPathIsNotFound) {
  AssetTable table(std::span<const AssetEntry>(entries_).subspan(1), "");
  EXPECT_FALSE(table.resolve("/nothing"));
  auto r = table.load("/nothing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /nothing");
}

TEST(BrotliTest, RoundTripsAndRejectsDamagedStreams) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  auto packed = brotli(text);
  ASSERT_LT(packed.size(), text.size());

  auto out = brotli_unpack(packed, text.size());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::string(out.value().begin(), out.value().end()), text);

  EXPECT_FALSE(brotli_unpack(packed, text.size() - 1));  // unpacks to more
  EXPECT_FALSE(brotli_unpack(packed, text.size() + 1));  // unpacks to less
  auto truncated = packed;
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(brotli_unpack(truncated, text.size()));
  std::vector<std::uint8_t> garbage(64, 0xff);
  EXPECT_FALSE(brotli_unpack(garbage, 100));

  auto empty = brotli("");
  auto e = brotli_unpack(empty, 0);
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e.value().empty());
}

TEST(ContentTypeTest, FollowsTheFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-x.js", "text/javascript"},
      {"/a.css", "text/css"},
      {"/splash.png", "image/png"},
      {"/gmail.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/unknown.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(CompiledAssetsTest, HoldTheBuiltPagesAndTheirPolicy) {
  auto table = compiled_assets();
  for (const char* p : {"/index.html", "/splash.html", "/splash.png", "/icon.png", "/splash.js"}) {
    auto a = table->load(p);
    ASSERT_TRUE(a) << p << ": " << a.error();
    EXPECT_EQ(a.value().key, p);
    EXPECT_FALSE(a.value().bytes.empty()) << p;
  }
  EXPECT_LT(table->compressed_bytes(), table->unpacked_bytes());
  auto main = table->load("index.html");
  std::string html(main.value().bytes.begin(), main.value().bytes.end());
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
  EXPECT_NE(html.find("type=\"module\""), std::string::npos);
  // The build's policy file is not an asset.
  EXPECT_EQ(table->load("/.content-security-policy").value().key, "/index.html");

  const std::string& csp = table->content_security_policy();
  // Scripts only from the program's assets; styles from them and inline (mail
  // brings its own).
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("img-src 'self' data:;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("connect-src 'self' https://"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-inline"), csp.rfind("unsafe-inline")) << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
  EXPECT_EQ(table->window_icon_rgba().size(), 32u * 32u * 4u);
}

}  // namespace
}  // namespace qm::config
