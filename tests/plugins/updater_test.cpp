// The updater's pure parts: version precedence, the manifest, minisign signatures and the
// replacement of the program file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <filesystem>

#include "shell/updater.h"
#include "shell/updater_install.h"
#include "shell/updater_manifest.h"
#include "shell/updater_minisign.h"
#include "shell/updater_version.h"
#include "test_support.h"
#include "updater_signing.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// Reduces a comparison to -1, 0 or 1 so that the table can hold plain numbers. The checks are
// EXPECT, not ASSERT, because ASSERT needs a function returning void. A text that fails to parse
// therefore yields 99, which no row expects, and the row fails as well.
int order(const char* a, const char* b) {
    auto x = parse_version(a);
    auto y = parse_version(b);
    EXPECT_TRUE(x.has_value()) << a;
    EXPECT_TRUE(y.has_value()) << b;
    if (!x || !y) return 99;
    auto c = compare_versions(*x, *y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Each row gives two versions and the sign of their comparison. Fields compare as numbers, so
// 1.0.10 is above 1.0.9 and beta.11 above beta.2. A pre-release ranks below its release, a numeric
// identifier below a textual one (alpha.1 < alpha.beta), and a shorter list below a longer one
// with the same start. Build data after '+' has no weight: 1.0.3+build.7 equals 1.0.3. The last
// row uses the largest unsigned 64-bit number.
TEST(UpdaterVersion, Precedence) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.0.3", "1.0.3", 0},
        {"1.0.4", "1.0.3", 1},
        {"1.0.2", "1.0.3", -1},
        {"1.1.0", "1.0.3", 1},
        {"2.0.0", "1.99.99", 1},
        {"0.9.9", "1.0.3", -1},
        {"1.0.10", "1.0.9", 1},
        {"v1.0.4", "1.0.3", 1},
        {"1.0.4-beta", "1.0.3", 1},
        {"1.0.3-beta", "1.0.3", -1},
        {"1.0.3+build.7", "1.0.3", 0},
        {"1.0.3-alpha", "1.0.3-alpha.1", -1},
        {"1.0.3-alpha.1", "1.0.3-alpha.beta", -1},
        {"1.0.3-beta.2", "1.0.3-beta.11", -1},
        {"1.0.3-beta.11", "1.0.3-rc.1", -1},
        {"18446744073709551615.0.0", "1.0.3", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// The near misses of accepted forms: 18446744073709551616 is one past the largest 64-bit field and
// must be refused, not wrapped to 0. A lower-case v prefix is accepted in the table above, an
// upper-case one is not. Surrounding spaces are not trimmed, and leading zeros are refused in the
// fields and in numeric pre-release identifiers.
TEST(UpdaterVersion, RefusesWhatIsNotASemanticVersion) {
    for (const char* text :
         {"", "1", "1.0", "1.0.3.4", "01.0.3", "1.0.03", "1.0.x", "1.0.3-", "1.0.3-01", "1.0.3+",
          "1.0.3-be ta", " 1.0.3", "1.0.3 ", "-1.0.3", "18446744073709551616.0.0", "V1.0.3"}) {
        EXPECT_FALSE(parse_version(text).has_value()) << '"' << text << '"';
    }
}

// Two platforms are offered, with the foreign one first, so taking the first entry would fail
// here. The signature is compared as the text in the manifest, still in Base64.
TEST(UpdaterManifest, ReadsVersionNotesAndThisPlatformsPackage) {
    auto m = parse_manifest(R"({"version":"1.0.4","notes":"Fixes","pub_date":"2025-03-01T08:00:00Z",
        "platforms":{"windows-x86_64":{"url":"https://e.example/w.msi","signature":"c2ln"},
                     "linux-x86_64":{"url":"https://e.example/zelvio","signature":"U0lH"}}})");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->version, "1.0.4");
    EXPECT_EQ(m->notes.value_or(""), "Fixes");
    EXPECT_EQ(m->pub_date.value_or(""), "2025-03-01T08:00:00Z");
    ASSERT_TRUE(m->package.has_value());
    EXPECT_EQ(m->package->url, "https://e.example/zelvio");
    EXPECT_EQ(m->package->signature, "U0lH");
}

// An empty platforms object is a valid manifest without a package for this machine. An entry for
// this platform that is malformed, such as one without a signature, refuses the whole manifest
// instead of counting as no package.
TEST(UpdaterManifest, Refusals) {
    struct Case {
        const char* json;
        bool ok;
        bool has_package;
    } cases[] = {
        {R"({"version":"1.0.4","platforms":{}})", true, false},
        {R"({"version":"1.0.4","platforms":{"linux-x86_64":{"url":"https://x/y"}}})", false, false},
        {R"({"version":"1.0.4","platforms":{"linux-x86_64":"https://x/y"}})", false, false},
        {R"({"version":"1.0.4"})", false, false},
        {R"({"version":104,"platforms":{}})", false, false},
        {R"({"version":"next","platforms":{}})", false, false},
        {R"({"platforms":{}})", false, false},
        {R"([1,2])", false, false},
        {R"(not json)", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(c.json);
        EXPECT_EQ(m.has_value(), c.ok) << c.json;
        // The package may be looked at only after a successful parse, so has_package has no effect
        // in rows where ok is false.
        if (m.has_value()) {
            EXPECT_EQ(m->package.has_value(), c.has_package) << c.json;
        }
    }
}

// The build's key is a whole minisign public-key file: the comment line naming the key id and
// the key line, 56 characters each, each ended by a line feed.
TEST(UpdaterSettings, BuildKeyIsAMinisignPublicKeyFile) {
    const UpdaterSettings settings = program_updater_settings();
    EXPECT_EQ(settings.current_version, "1.0.3");
    // 114 bytes are 38 groups of three, and each group becomes four characters: 38 * 4 = 152, with
    // no padding.
    ASSERT_EQ(settings.pubkey.size(), 152u);
    const QByteArray file = QByteArray::fromBase64(QByteArray::fromStdString(settings.pubkey));
    ASSERT_EQ(file.size(), 114) << file.toStdString();
    const QList<QByteArray> lines = file.split('\n');
    // Two lines that both end in a line feed split into three parts, the last one empty: 2 * (56 +
    // 1) = 114 bytes.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_EQ(lines[0].size(), 56) << lines[0].toStdString();
    EXPECT_EQ(lines[1].size(), 56) << lines[1].toStdString();
    EXPECT_TRUE(lines[0].startsWith("untrusted comment: ")) << lines[0].toStdString();
    const QByteArray raw = QByteArray::fromBase64(lines[1]);
    // 56 Base64 characters hold 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the
    // Ed25519 public key.
    ASSERT_EQ(raw.size(), 42);
    EXPECT_TRUE(raw.startsWith("Ed"));
    // The id is stored little-endian and named most significant byte first.
    QByteArray id = raw.mid(2, 8);
    std::reverse(id.begin(), id.end());
    EXPECT_TRUE(lines[0].endsWith(id.toHex().toUpper())) << lines[0].toStdString();
}

// The key pairs are made once for the whole suite, since each one costs a run of the minisign
// tool. They are held by pointer so that the tool runs in SetUpTestSuite and not while static
// objects are initialised. Signing overwrites the payload files in the key's folder, but sign()
// returns the signature as text, so earlier results stay usable.
class Minisign : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        key_ = new test::MinisignKey("a");
        other_ = new test::MinisignKey("b");
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_;
    }
    static test::MinisignKey* key_;
    static test::MinisignKey* other_;
};
test::MinisignKey* Minisign::key_ = nullptr;
test::MinisignKey* Minisign::other_ = nullptr;

TEST_F(Minisign, BothSignatureFormsVerify) {
    ASSERT_TRUE(key_->ok());
    const std::string data = "the new program\n";
    // The call to verify_minisign is the same in both rounds, so the verifier has to tell the form
    // from the signature itself. The legacy form signs the data directly, the other one signs its
    // BLAKE2b hash.
    for (bool legacy : {false, true}) {
        const std::string sig = key_->sign(data, legacy);
        ASSERT_FALSE(sig.empty());
        auto verified = verify_minisign(key_->pubkey_setting(), sig, data);
        EXPECT_TRUE(verified.has_value())
            << (legacy ? "legacy: " : "prehashed: ") << (verified ? "" : verified.error());
    }
}

TEST_F(Minisign, RefusesAlteredDataOtherKeysAndBrokenTexts) {
    ASSERT_TRUE(key_->ok() && other_->ok());
    const std::string data = "the new program\n";
    const std::string sig = key_->sign(data);
    const std::string legacy_sig = key_->sign(data, true);
    const std::string pub = key_->pubkey_setting();
    EXPECT_FALSE(verify_minisign(pub, sig, data + "x").has_value());
    // The altered text has the same length as the signed one, so a length check alone would not
    // catch it.
    EXPECT_FALSE(verify_minisign(pub, legacy_sig, "The new program\n").has_value());
    // This signature is valid in itself, but it was made by the other key. The next line is the
    // mirror case: the right signature checked against the wrong public key.
    EXPECT_FALSE(verify_minisign(pub, other_->sign(data), data).has_value());
    EXPECT_FALSE(verify_minisign(other_->pubkey_setting(), sig, data).has_value());
    EXPECT_FALSE(verify_minisign(pub, "", data).has_value());
    EXPECT_FALSE(verify_minisign(pub, "bm90IGEgc2lnbmF0dXJl", data).has_value());
    EXPECT_FALSE(verify_minisign(pub, "%%%", data).has_value());
    EXPECT_FALSE(verify_minisign("", sig, data).has_value());
}

TEST_F(Minisign, KeyIdOfTheRightKeyWithAnotherKeysBytesIsRefused) {
    // Same id, different key: only the key bytes can tell.
    const std::string pub_text = test::read_text(key_->pub());
    const std::string other_text = test::read_text(other_->pub());
    // Skips the comment line, whose length may vary, and takes the 56 characters of the key line
    // without its line feed.
    auto key_line = [](const std::string& t) { return t.substr(t.find('\n') + 1, 56); };
    test::TempDir dir("zelvio-key-mix");
    // Decode both key lines, keep the id of the first and the key of the second.
    test::write_text(dir.path() / "a.b64", key_line(pub_text));
    test::write_text(dir.path() / "b.b64", key_line(other_text));
    auto a = test::run_tool({"base64", "-d", (dir.path() / "a.b64").string()}).out;
    auto b = test::run_tool({"base64", "-d", (dir.path() / "b.b64").string()}).out;
    ASSERT_EQ(a.size(), 42u);
    ASSERT_EQ(b.size(), 42u);
    // The first 10 bytes are the algorithm (2) and the key id (8); the 32 bytes from offset 10 on
    // are the key itself.
    test::write_text(dir.path() / "mixed.bin", a.substr(0, 10) + b.substr(10));
    const std::string mixed_line =
        test::run_tool({"base64", "-w0", (dir.path() / "mixed.bin").string()}).out;
    // The comment line of the first key is kept, so the mixed file is well formed and still names
    // the id it stores.
    test::write_text(dir.path() / "mixed.pub",
                     pub_text.substr(0, pub_text.find('\n') + 1) + mixed_line + "\n");
    // This is a second layer of Base64: the key line is encoded within the file, and the setting
    // encodes the file as a whole.
    const std::string mixed_pub = test::base64_file(dir.path() / "mixed.pub");
    const std::string data = "payload";
    EXPECT_FALSE(verify_minisign(mixed_pub, key_->sign(data), data).has_value());
    // The counter-check with the genuine key shows that the refusal above comes from the swapped
    // key bytes and not from the signing.
    EXPECT_TRUE(verify_minisign(key_->pubkey_setting(), key_->sign(data), data).has_value());
}

// The trusted comment is covered by a second signature in the .minisig file, so editing it must
// fail even though the data and its own signature are unchanged.
TEST_F(Minisign, AlteredTrustedCommentIsRefused) {
    const std::string data = "payload";
    const std::string sig_b64 = key_->sign(data, false, "version 1.0.4");
    test::TempDir dir("zelvio-sig-edit");
    test::write_text(dir.path() / "sig.b64", sig_b64);
    std::string sig = test::run_tool({"base64", "-d", (dir.path() / "sig.b64").string()}).out;
    const size_t at = sig.find("version 1.0.4");
    ASSERT_NE(at, std::string::npos);
    // Both texts are 13 characters long, so nothing else in the file moves and its layout stays
    // valid.
    sig.replace(at, 13, "version 9.9.9");
    test::write_text(dir.path() / "edited.minisig", sig);
    const std::string edited = test::base64_file(dir.path() / "edited.minisig");
    // The unedited signature has to pass first, or the refusal below would prove nothing.
    ASSERT_TRUE(verify_minisign(key_->pubkey_setting(), sig_b64, data).has_value());
    EXPECT_FALSE(verify_minisign(key_->pubkey_setting(), edited, data).has_value());
}

TEST(UpdaterInstall, ReplacesTheProgramKeepingItsPermissions) {
    test::TempDir dir("zelvio-install");
    const fs::path program = dir.path() / "zelvio";
    test::write_text(program, "old program");
    ::chmod(program.c_str(), 0750);
    // The mode 0750 set above differs from what a newly created file normally gets, so it survives
    // only if the replacement takes it over from the old program.
    ASSERT_TRUE(replace_program_file(program, "new program, longer than the old").has_value());
    EXPECT_EQ(test::read_text(program), "new program, longer than the old");
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with set-user-id,
    // set-group-id and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // Nothing but the program is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(UpdaterInstall, FailureLeavesTheFolderAsItWas) {
    test::TempDir dir("zelvio-install");
    // A folder where the program file should be: the final rename cannot succeed.
    const fs::path program = dir.path() / "zelvio";
    fs::create_directory(program);
    // The content shows that the folder was left in place, not removed and made again.
    test::write_text(program / "inside", "kept");
    EXPECT_FALSE(replace_program_file(program, "new program").has_value());
    EXPECT_TRUE(fs::is_directory(program));
    EXPECT_EQ(test::read_text(program / "inside"), "kept");
    // The listing does not descend, so "inside" is not counted; a second entry would be a
    // temporary file left behind by the failed attempt.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // A folder that does not exist.
    EXPECT_FALSE(replace_program_file(dir.path() / "missing/zelvio", "new").has_value());
    // The missing parent folder must not be created on the way to the failure.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace zelvio
