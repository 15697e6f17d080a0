/*
 * Checks how page files are looked up, named and served: from the bundle built into the program,
 * and from a downloaded bundle laid over it. The resolver and downloaded-bundle tests use an
 * in-memory provider with known contents, so an expected answer can be traced to one table; the
 * EmbeddedAssets tests read the real built-in bundle. The downloaded-bundle tests share one record
 * between the test body and the provider under test: the body fills the record and the store
 * folder, then asks the provider. A change to the record shows up in the next answer of a provider
 * that already exists.
 */
#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <fstream>
#include <map>

#include "ota/ota_state.hpp"
#include "assets/asset_provider.hpp"
#include "support/temp_dir.hpp"

namespace talvo {
namespace {

// A stand-in for the embedded bundle with a handful of known files.
class MapAssets final : public AssetProvider {
 public:
  explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  // Matches the key exactly, slash and case included: "assets/app.js" misses here although
  // "/assets/app.js" is a key. A test that asks without the slash therefore proves that the code
  // above this provider adds it.
  std::optional<std::string> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> list() const override {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : files_) out.push_back(path);
    return out;
  }
  // The same value for any path, so a test that finds it knows the answer came from the embedded
  // provider.
  std::vector<std::string> csp_hashes(std::string_view) const override { return {"sha256-common"}; }
  // Not real Brotli: the prefix only marks the bytes as coming from this method, so they must not
  // be handed to a decoder. A missing key gives nothing, as with get.
  std::optional<std::string> get_brotli(std::string_view path) const override {
    auto bytes = get(path);
    return bytes ? std::optional<std::string>("compressed " + *bytes) : std::nullopt;
  }

 private:
  std::map<std::string, std::string> files_;
};

const std::map<std::string, std::string> kEmbedded = {
    {"/index.html", "<html>embedded</html>"},
    {"/assets/app.js", "console.log('embedded')"},
    {"/docs/index.html", "docs"},
    {"/about.html", "about"},
    {"/ota.json", R"({"build":5,"abi":1})"},
};

// The basic table lives with the other start-up readers; these are the reader's edges.
TEST(EmbeddedBuild, AcceptsWhiteSpaceAroundOneObjectAndNothingElse) {
  // Each 0 stands for a refused text. 18446744073709551616 is 2^64, one more than a 64-bit
  // unsigned number holds, so it must be refused rather than wrap round. The case after it puts a
  // UTF-8 byte order mark before an otherwise good object; that mark does not count as white
  // space.
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {" \t\r\n{\"abi\":1,\"build\":5} \n", 5},
      {R"({"build":null})", 0},
      {R"({"build":7}{})", 0},
      {R"({"build":18446744073709551616})", 0},
      {"\xEF\xBB\xBF{\"build\":3}", 0},
      {"[3]", 0},
      {"", 0},
  };
  for (const auto& [text, build] : cases) {
    EXPECT_EQ(embedded_build_from(text), build) << text.value_or("(missing)");
  }
}

TEST(EmbeddedAssets, FindsTheBundleFilesByPathWithOrWithoutTheLeadingSlash) {
  EmbeddedAssets assets;
  const auto index = assets.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<div id=\"root\">"), std::string::npos);
  ASSERT_TRUE(assets.get("/ota.json"));
  // Two missing files would compare equal as well, so the assertion before this one has to come
  // first.
  EXPECT_EQ(assets.get("ota.json"), assets.get("/ota.json"));
  EXPECT_FALSE(assets.get("/no-such-file.js"));
  EXPECT_FALSE(assets.get("/INDEX.HTML"));
  const auto files = assets.list();
  EXPECT_NE(std::find(files.begin(), files.end(), "/index.html"), files.end());
  for (const auto& path : files) EXPECT_TRUE(assets.get(path)) << path;
}

// `size` is the room for the decoded bytes and must be at least their true length: the one-shot
// decoder fails when its output does not fit, and the answer is then nothing.
std::optional<std::string> brotli_decoded(const std::string& compressed, std::size_t size) {
  std::string out(size, '\0');
  // Goes in as the capacity and comes back as the number of bytes written, which is why the string
  // is cut to it afterwards.
  std::size_t out_size = size;
  if (BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &out_size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  out.resize(out_size);
  return out;
}

TEST(EmbeddedAssets, KeepEveryFileBrotliCompressedForTheBrowserTransport) {
  EmbeddedAssets assets;
  for (const auto& path : assets.list()) {
    const auto plain = assets.get(path);
    const auto compressed = assets.get_brotli(path);
    ASSERT_TRUE(plain && compressed) << path;
    // Giving the plain size as the room makes this check length too: a longer stream fails to
    // decode, and a shorter one is cut to its own length and differs.
    EXPECT_EQ(brotli_decoded(*compressed, plain->size()), plain) << path;
  }
  EXPECT_FALSE(assets.get_brotli("/no-such-file.js"));
}

TEST(ContentHashed, OnlyNamesThatCarryTheirContentHashAreKeptForGood) {
  // Under /assets/ the accepted names end in a dash and eight mixed-case characters; directly
  // under /ffmpeg/ they end in a dash and sixteen lowercase hex digits. The refused names each
  // miss by a little: capital digits, fifteen digits instead of sixteen, an underscore for the
  // dash, nothing before the dash, a deeper folder, or /assets/ not at the start.
  const std::pair<std::string, bool> cases[] = {
      {"/assets/index-Dk6Y64uW.js", true},
      {"/assets/index-6TVMqPZm.css", true},
      {"/ffmpeg/ffmpeg-core-0123456789abcdef.wasm", true},
      {"/ffmpeg/worker-fedcba9876543210.js", true},
      {"/index.html", false},
      {"/", false},
      {"/ota.json", false},
      {"/talvo.svg", false},
      {"/assets/", false},
      {"/decoders/draco/draco_decoder.wasm", false},
      {"/ffmpeg/ffmpeg-core.wasm", false},
      {"/ffmpeg/NOTICE.txt", false},
      {"/ffmpeg/licenses/x264-0123456789abcdef.txt", false},
      {"/ffmpeg/ffmpeg-core-0123456789ABCDEF.wasm", false},
      {"/ffmpeg/ffmpeg-core-0123456789abcde.wasm", false},
      {"/ffmpeg/ffmpeg-core_0123456789abcdef.wasm", false},
      {"/ffmpeg/-0123456789abcdef", false},
      {"/elsewhere/assets/index-Dk6Y64uW.js", false},
  };
  for (const auto& [path, hashed] : cases) {
    EXPECT_EQ(is_content_hashed(path), hashed) << path;
    // 31536000 seconds is 365 days. A name wrongly taken as hashed would leave a browser with old
    // bytes for that long, so both functions are held to the same table.
    EXPECT_EQ(asset_cache_control(path), hashed ? "public, max-age=31536000, immutable" : "no-store") << path;
  }
}

TEST(ResolveAsset, FallsBackToHtmlThenIndexThenTheStartPage) {
  MapAssets assets(kEmbedded);
  const std::pair<std::string, std::string> cases[] = {
      {"/assets/app.js", "/assets/app.js"}, {"assets/app.js", "/assets/app.js"}, {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},        {"/docs/", "/docs/index.html"},      {"/", "/index.html"},
      {"/missing/route", "/index.html"},    {"ota.json", "/ota.json"},
  };
  for (const auto& [request, served] : cases) {
    const auto found = resolve_asset(assets, request);
    ASSERT_TRUE(found) << request;
    // The path in the answer is the key that was served, not the request: "/docs" comes back as
    // "/docs/index.html".
    EXPECT_EQ(found->path, served) << request;
    EXPECT_EQ(found->bytes, kEmbedded.at(served)) << request;
  }
  MapAssets no_index(std::map<std::string, std::string>{{"/a.js", "a"}});
  EXPECT_FALSE(resolve_asset(no_index, "/b.js"));
}

TEST(ResolveAsset, AMissingFileIsNotFoundRatherThanThePage) {
  MapAssets assets(kEmbedded);
  // An extension on the last segment rules out the start page, even .html. "/assets/noext" has
  // none and is still refused, because it lies under /assets/.
  for (const char* request : {"/assets/index-6TVMqPZm.css", "/assets/gone.js", "assets/gone.js", "/assets/noext",
                              "/favicon.ico", "/docs/guide.html", "/missing/route/x.wasm"}) {
    EXPECT_FALSE(resolve_asset(assets, request)) << request;
  }
  // Judged from the path alone, without a provider. Only the last segment's dot counts: "/v1.2/x"
  // is a page, and "/x.y/" ends in an empty segment, so it is one too. "/assets" without a further
  // slash is also a page.
  const std::pair<std::string_view, bool> pages[] = {
      {"/", true},       {"/projects/abc", true}, {"/docs/", true},  {"/assets/app.js", false},
      {"/assets", true}, {"/ota.json", false},    {"/v1.2/x", true}, {"/x.y/", true},
  };
  for (const auto& [path, page] : pages) EXPECT_EQ(is_page_path(path), page) << path;
}

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/app.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/ffmpeg/core.wasm"), "application/wasm");
  EXPECT_EQ(content_type_for("/ota.json"), "application/json");
  EXPECT_EQ(content_type_for("/LICENSE"), "application/octet-stream");
}

// The types the window's player is handed: each by the name it plays under, whatever the case
// of the extension; a format it has no decoder for stays plain bytes.
TEST(ContentType, NamesEveryVideoAndSoundThePlayerDecodes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.mp4", "video/mp4"},
      {"a.m4v", "video/x-m4v"},
      {"a.mov", "video/quicktime"},
      {"a.webm", "video/webm"},
      {"a.mkv", "video/x-matroska"},
      {"a.avi", "video/x-msvideo"},
      {"a.mpg", "video/mpeg"},
      {"a.mpeg", "video/mpeg"},
      {"a.ogv", "video/ogg"},
      {"a.3gp", "video/3gpp"},
      {"a.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},
      {"a.m4a", "audio/mp4"},
      {"a.aac", "audio/aac"},
      {"a.flac", "audio/flac"},
      {"a.ogg", "audio/ogg"},
      {"a.oga", "audio/ogg"},
      {"a.opus", "audio/ogg"},
      {"a.weba", "audio/webm"},
      {"a.aiff", "audio/x-aiff"},
      {"a.aif", "audio/x-aiff"},
      {"a.mka", "audio/x-matroska"},
      {"A.WEBM", "video/webm"},
      {"a.Opus", "audio/ogg"},
      {"a.wmv", "application/octet-stream"},
      {"a.wma", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

class OtaAssetProviderTest : public ::testing::Test {
 protected:
  // Call this before store(): it creates the folder that store() writes into, and an output stream
  // does not create folders. With `with_folder` false the files stay on disk, but the record does
  // not know where they are.
  std::shared_ptr<OtaAssetState> record_with(std::optional<Bundle> active, bool with_folder = true) {
    auto record = std::make_shared<OtaAssetState>();
    record->embedded = std::make_unique<MapAssets>(kEmbedded);
    record->state.active = std::move(active);
    if (with_folder) record->folder = dir_.path() / "ota";
    std::filesystem::create_directories(dir_.path() / "ota" / "files");
    return record;
  }
  void store(const std::string& hash, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // provider looks for them.
    std::ofstream(dir_.path() / "ota" / "files" / hash, std::ios::binary) << bytes;
  }
  // Has the shape of a SHA-256 digest, 64 hex digits, as long as `c` is a hex digit. It is not
  // computed from the stored bytes.
  static std::string hash_of(char c) { return std::string(64, c); }

  testing::TempDir dir_;
};

TEST_F(OtaAssetProviderTest, WithoutAnActiveBundleEveryKeyAnswersAsTheEmbeddedFiles) {
  auto record = record_with(std::nullopt);
  record->embedded_build = embedded_build_from(record->embedded->get("/ota.json"));
  EXPECT_EQ(record->embedded_build, 5u);
  OtaAssetProvider provider(record);
  for (const auto& [path, bytes] : kEmbedded) EXPECT_EQ(provider.get(path), bytes) << path;
  EXPECT_FALSE(provider.get("/missing.js"));
  EXPECT_FALSE(provider.get("/Index.html"));
  EXPECT_EQ(provider.list(), record->embedded->list());
  EXPECT_EQ(provider.csp_hashes("/index.html"), std::vector<std::string>{"sha256-common"});
}

TEST_F(OtaAssetProviderTest, AnActiveBundleServesExactlyTheFilesItLists) {
  Bundle bundle;
  bundle.build = 9;
  // One entry for each outcome: in the store, in neither place, and with a malformed hash but an
  // embedded copy to fall back on.
  bundle.files = {{"/index.html", hash_of('a')}, {"/assets/gone.js", hash_of('b')}, {"/about.html", "../../escape"}};
  auto record = record_with(bundle);
  store(hash_of('a'), "<html>bundle</html>");
  OtaAssetProvider provider(record);

  EXPECT_EQ(provider.get("/index.html"), "<html>bundle</html>");
  // Listed but not in the store: the embedded copy at the same key, or nothing.
  EXPECT_FALSE(provider.get("/assets/gone.js"));
  // Not listed: not found although the embedded bundle has it, also through the shell's
  // look-up; a navigation falls back to the bundle's own start page.
  EXPECT_FALSE(provider.get("/assets/app.js"));
  EXPECT_FALSE(resolve_asset(provider, "/assets/app.js"));
  const auto resolved = resolve_asset(provider, "/projects/p1");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->bytes, "<html>bundle</html>");
  EXPECT_FALSE(provider.get("/INDEX.html"));
  // A hash that is not a digest never names a file outside the store.
  EXPECT_EQ(provider.get("/about.html"), "about");

  // The list stays that of the embedded files, so it still names "/assets/app.js", which get has
  // just refused. A listed key is no promise of a file while a bundle is active.
  EXPECT_EQ(provider.list(), record->embedded->list());
  EXPECT_EQ(provider.csp_hashes("/index.html"), std::vector<std::string>{"sha256-common"});
}

TEST_F(OtaAssetProviderTest, ListedFilesComeFromTheStoreUnverifiedOrFromTheEmbeddedCopy) {
  Bundle bundle;
  bundle.files = {{"/index.html", hash_of('c')}, {"/assets/app.js", hash_of('d')}};
  auto record = record_with(bundle);
  store(hash_of('c'), "altered on disk");
  OtaAssetProvider provider(record);
  EXPECT_EQ(provider.get("/index.html"), "altered on disk");
  EXPECT_EQ(provider.get("/assets/app.js"), kEmbedded.at("/assets/app.js"));

  auto without_folder = record_with(bundle, false);
  // Without a folder the embedded copy does not step in, although the file is listed and embedded:
  // the answer is nothing.
  EXPECT_FALSE(OtaAssetProvider(without_folder).get("/index.html"));
}

TEST_F(OtaAssetProviderTest, FollowsTheActiveBundleWhenItChanges) {
  auto record = record_with(std::nullopt);
  OtaAssetProvider provider(record);
  EXPECT_EQ(provider.get("/index.html"), kEmbedded.at("/index.html"));
  // The embedded copy's compressed bytes go out only while it is the one served.
  EXPECT_EQ(provider.get_brotli("/assets/app.js"), "compressed " + kEmbedded.at("/assets/app.js"));
  Bundle bundle;
  bundle.files = {{"/index.html", hash_of('e')}};
  // Stored before the bundle becomes active; the other way round, a request in between would get
  // the embedded copy.
  store(hash_of('e'), "new");
  {
    // The provider shares this record, so the bundle is swapped under its lock. The inner scope
    // lets the lock go before the provider is asked again.
    std::unique_lock lock(record->lock);
    record->state.active = bundle;
  }
  EXPECT_EQ(provider.get("/index.html"), "new");
  EXPECT_EQ(provider.get("index.html"), "new");
  EXPECT_FALSE(provider.get_brotli("/index.html"));
  // This key had compressed bytes a moment ago; the new bundle does not list it, so they are
  // withheld together with the plain file.
  EXPECT_FALSE(provider.get_brotli("/assets/app.js"));
}

}  // namespace
}  // namespace talvo
