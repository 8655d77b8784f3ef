// The web UI as compiled into the program: streams, script hashes and the pages as served.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app-config/content_policy.h"
#include "app-config/web_assets.h"
#include "asset_pack.h"
#include "shell/asset_server.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// Opening a stream does not create missing directories, so they are made first. The view is
// written by its length, which keeps zero bytes inside the content.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Computed with another library than the packer's, from the file as the web build wrote it.
std::string sha256_source(const std::string& content) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromStdString(content), QCryptographicHash::Sha256);
    return "'sha256-" + digest.toBase64().toStdString() + "'";
}

// The window size a brotli stream declares in its first bits (RFC 7932, 9.1).
int window_bits(std::string_view stream) {
    // The first bit alone decides for 16; otherwise the next three bits are read, and if they are
    // zero, the three after them. A first byte of 0x0B is 00001011 in binary: the lowest bit is 1
    // and the next three give 5, so the result is 17 + 5 = 22. With 0x21 the first three are zero
    // and the next three give 2, so it is 8 + 2 = 10. An empty stream makes at() throw.
    const auto b = static_cast<unsigned char>(stream.at(0));
    if ((b & 1) == 0) return 16;
    const int n = (b >> 1) & 7;
    if (n != 0) return 17 + n;
    const int m = (b >> 4) & 7;
    if (m == 1) return -1;  // the large-window form, which no standard stream uses
    return m == 0 ? 17 : 8 + m;
}

bool ends_with(const std::string& s, const std::string& tail) {
    // The length is compared first because the subtraction is unsigned and would wrap around for a
    // string shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(EmbeddedAssets, EveryStreamDecompressesToTheBuiltFile) {
    const fs::path dist = ZELVIO_WEB_DIST;
    const AssetSet assets = embedded_web_assets();
    std::size_t on_disk = 0;
    for (auto& entry : fs::recursive_directory_iterator(dist)) on_disk += entry.is_regular_file();
    // The loop below visits only files that made it into the program, so a file left out of it can
    // be noticed only by this count.
    ASSERT_EQ(assets.files.size(), on_disk);

    std::vector<std::string> expected_hashes;
    for (const auto& file : assets.files) {
        SCOPED_TRACE(std::string(file.path));
        // The leading slash is dropped because joining a path with an absolute one discards the
        // left side: /index.html has to become index.html below dist.
        const std::string built = test::read_file_bytes(dist / std::string(file.path).substr(1));
        auto body = shell::decompress(file);
        ASSERT_TRUE(body.has_value()) << body.error();
        EXPECT_EQ(*body, built);
        EXPECT_EQ(window_bits(file.compressed), 22);
        // Collected in the order of assets.files, so the comparison after the loop also fixes the
        // order of the script hashes.
        if (ends_with(std::string(file.path), ".js")) expected_hashes.push_back(sha256_source(built));
    }
    std::vector<std::string> hashes(assets.script_hashes.begin(), assets.script_hashes.end());
    EXPECT_EQ(hashes, expected_hashes);
    // The prefix 'sha256- with its quote has 8 characters, the base64 form of 32 bytes has 44, and
    // the closing quote makes 53.
    for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
    ASSERT_EQ(assets.page_script_hashes.size(), 1u);
    EXPECT_EQ(assets.page_script_hashes[0].page, "/index.html");
    EXPECT_TRUE(assets.page_script_hashes[0].hashes.empty());
}

// A small web build of its own, packed the way the build packs the real one.
class PackedFixture : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test has its own folder and
    // may change it without affecting the others.
    test::TempDir dir{"zelvio-assets"};

    // Reads the folder as it is at the time of the call, so a test can edit a file and pack again
    // to compare the two results.
    assets::PackedSet pack() { return assets::pack_folder(dir.path()); }

    void SetUp() override {
        write_file(dir.path() / "index.html",
                   "<!DOCTYPE html><html><head><style nonce=\"__ZELVIO_STYLE_NONCE__\">b{}</style>"
                   "</head><body><script type=\"module\" src=\"/assets/main.js\"></script></body></html>");
        write_file(dir.path() / "assets/main.js", "console.log('one')\n");
        write_file(dir.path() / "assets/lazy.js", "export const x = 1\n");
        write_file(dir.path() / "assets/style.css", "body{color:red}");
        // The length is given explicitly because the data ends in two zero bytes, which a plain C
        // string would lose.
        write_file(dir.path() / "assets/icon.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    }
};

// The AssetSet view of a packed set, as the generated code gives it to the program.
struct FixtureSet {
    // The hashes are views into the strings of packed, so the packed set must outlive this object.
    // The set is assigned last, when the three lists it is made from are complete.
    explicit FixtureSet(const assets::PackedSet& packed) {
        for (const auto& f : packed.files) files.push_back({f.path, f.compressed, f.size});
        for (const auto& h : packed.script_hashes) hashes.push_back(h);
        for (const auto& p : packed.html_pages) pages.push_back({p, {}});
        set = {files, hashes, pages};
    }
    std::vector<EmbeddedFile> files;
    std::vector<std::string_view> hashes;
    std::vector<PageScriptHashes> pages;
    AssetSet set;
};

TEST_F(PackedFixture, ChangingOneCharacterOfAScriptChangesOnlyItsHash) {
    const auto before = pack();
    write_file(dir.path() / "assets/main.js", "console.log('One')\n");
    const auto after = pack();
    // Files sort by path: lazy.js comes first, then main.js.
    ASSERT_EQ(before.script_hashes.size(), 2u);
    EXPECT_EQ(before.script_hashes[0], after.script_hashes[0]);
    EXPECT_NE(before.script_hashes[1], after.script_hashes[1]);
    // The hash is also computed independently from the new text, which shows that it follows the
    // content and has not merely changed.
    EXPECT_EQ(after.script_hashes[1], sha256_source("console.log('One')\n"));
}

TEST_F(PackedFixture, RequestPathsServeTheirFileOrTheEntryPage) {
    const auto packed = pack();
    FixtureSet fixture(packed);
    struct Case {
        std::string path;
        std::string served;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"/index.html", "/index.html", "text/html"},
        {"/assets/main.js", "/assets/main.js", "text/javascript"},
        {"/assets/style.css", "/assets/style.css", "text/css"},
        {"/assets/icon.png", "/assets/icon.png", "image/png"},
        {"/", "/index.html", "text/html"},
        {"/settings/about", "/index.html", "text/html"},
        {"/assets/MAIN.js", "/index.html", "text/html"},
        {"/assets/main.js/", "/index.html", "text/html"},
    };
    // The last four paths name no file and get the entry page: a lookup is exact, so a difference
    // in case or a trailing slash is enough to miss. The content type follows the file that is
    // served, not the path asked for, which is why /assets/MAIN.js comes back as text/html.
    for (const auto& c : cases) {
        auto served = shell::serve_path(fixture.set, c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->path, c.served) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
        EXPECT_EQ(served->body, test::read_file_bytes(dir.path() / c.served.substr(1))) << c.path;
    }
}

TEST_F(PackedFixture, ServedPageCarriesThePolicyWithNonceAndHashes) {
    const auto packed = pack();
    FixtureSet fixture(packed);
    // The path matches no file, so this shows that the entry page gets its policy and nonce when
    // it is served as the fallback too. A fixed nonce makes the whole body predictable, and it has
    // to appear both in the policy and on the style element.
    auto page = shell::serve_page(fixture.set, content_security_policy(), "/nowhere", "abc123");
    ASSERT_TRUE(page.has_value());
    const std::string policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-abc123'; "
        "img-src 'self' asset: https://asset.localhost data: blob:; "
        "connect-src 'self' ipc: http://ipc.localhost; script-src 'self' " +
        packed.script_hashes[0] + " " + packed.script_hashes[1];
    EXPECT_EQ(page->body,
              "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                  policy + "\"><style nonce=\"abc123\">b{}</style></head><body><script "
                  "type=\"module\" src=\"/assets/main.js\"></script></body></html>");
    // Scripts and styles are served as built.
    auto script = shell::serve_page(fixture.set, content_security_policy(), "/assets/main.js", "x");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->body, "console.log('one')\n");
}

TEST(ServedHtml, PolicyGoesFirstInTheHeadWhateverItsForm) {
    const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"a &amp; &quot;b&quot;\">";
    struct Case {
        std::string html;
        std::string served;
    };
    const std::vector<Case> cases = {
        {"<html><HEAD lang=x><title>t</title></HEAD></html>",
         "<html><HEAD lang=x>" + meta + "<title>t</title></HEAD></html>"},
        {"<!doctype html><header></header><p>x", "<!doctype html>" + meta + "<header></header><p>x"},
        {"<p>x</p>", meta + "<p>x</p>"},
    };
    for (const auto& c : cases) {
        // The policy ends up inside a double-quoted attribute, so & and the quotes must be escaped
        // or the attribute would end early. The cases cover a head tag in capitals with an
        // attribute, a header element that must not be mistaken for a head, and a page with
        // neither doctype nor head, where the policy goes to the very start.
        EXPECT_EQ(shell::prepare_html(c.html, "a & \"b\"", "n"), c.served) << c.html;
    }
    // Every occurrence of the marker is replaced, not just the first.
    EXPECT_EQ(shell::prepare_html("<head><style nonce=\"__ZELVIO_STYLE_NONCE__\"></style>"
                                  "<style nonce=\"__ZELVIO_STYLE_NONCE__\"></style></head>",
                                  "p", "N1"),
              "<head><meta http-equiv=\"Content-Security-Policy\" content=\"p\">"
              "<style nonce=\"N1\"></style><style nonce=\"N1\"></style></head>");
}

TEST(ServedHtml, NoncesAreFreshForEveryLoad) {
    const std::string a = shell::new_style_nonce();
    const std::string b = shell::new_style_nonce();
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
}

// A plain build carries the web UI; only a build configured for it carries the placeholder,
// and that one says so.
TEST(EmbeddedAssets, TheProgramCarriesTheWebUiOrAPageSayingItDoesNot) {
    const AssetSet assets = embedded_web_assets();
    auto page = shell::serve_path(assets, "/index.html");
    ASSERT_TRUE(page.has_value()) << page.error();
#if ZELVIO_PLACEHOLDER_WEB
    EXPECT_TRUE(shell::is_placeholder_ui(assets));
    EXPECT_NE(page->body.find("placeholder page instead of its web UI"), std::string::npos);
#else
    EXPECT_FALSE(shell::is_placeholder_ui(assets));
    std::smatch main_script;
    ASSERT_TRUE(std::regex_search(page->body, main_script,
                                  std::regex(R"re(src="(/assets/index-[^"]+\.js)")re")))
        << page->body;
    auto script = shell::serve_path(assets, main_script[1].str());
    ASSERT_TRUE(script.has_value());
    // An unknown path would be answered with the entry page and still succeed, so the served path
    // is compared to show that the script itself was found.
    EXPECT_EQ(script->path, main_script[1].str());
    EXPECT_NE(script->body.find("RecorderView"), std::string::npos);
#endif
}

TEST_F(PackedFixture, OnlyThePlaceholderPageIsTakenForThePlaceholder) {
    // The temporary set and the packed data behind it live until the end of the full expression,
    // which covers the call. Below, the placeholder needs a name because the fixture is used over
    // several statements.
    EXPECT_FALSE(shell::is_placeholder_ui(FixtureSet(pack()).set));

    const auto placeholder = assets::pack_folder(ZELVIO_PLACEHOLDER_PAGE);
    FixtureSet fixture(placeholder);
    EXPECT_TRUE(shell::is_placeholder_ui(fixture.set));
    auto page = shell::serve_path(fixture.set, "/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->body.find("ZELVIO_PLACEHOLDER_WEB=ON"), std::string::npos);
    EXPECT_NE(page->body.find("scripts/setup"), std::string::npos);
}

TEST(EmbeddedAssets, DamagedStreamIsAnErrorNotAShortFile) {
    const std::string content(1000, 'x');
    const std::string stream = assets::compress(content);
    EmbeddedFile good{"/a.js", stream, content.size()};
    // The intact stream is decoded first, so the two refusals that follow can come only from what
    // was changed: a declared size of 999 for 1000 bytes of content, and a stream cut in half with
    // the right size.
    ASSERT_TRUE(shell::decompress(good).has_value());
    EmbeddedFile wrong_size{"/a.js", stream, content.size() - 1};
    EXPECT_FALSE(shell::decompress(wrong_size).has_value());
    EmbeddedFile cut{"/a.js", std::string_view(stream).substr(0, stream.size() / 2), content.size()};
    EXPECT_FALSE(shell::decompress(cut).has_value());
}

}  // namespace
}  // namespace zelvio
