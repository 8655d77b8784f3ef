// The updater against a real HTTPS server on the loopback interface: the manifest check, the
// download, the signature check and the installation, each run off the main thread as the
// plug-in runs them, while the main thread serves.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <filesystem>

#include "loopback_https.h"
#include "shell/updater.h"
#include "updater_signing.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;
using test::Answer;

// Runs `work` on a worker thread and serves the main thread's events until it is done.
template <typename Work>
auto off_main(Work work) {
    // Held in an optional because the result is made on the worker, and its type need not have a
    // default constructor.
    std::optional<decltype(work())> result;
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        result.emplace(work());
        // Set after the result is stored, so the main thread does not leave its loop before there
        // is something to return.
        done = true;
    }));
    // The test server's sockets belong to the main thread. Waiting here without running events
    // would leave the worker's request unanswered.
    thread->start();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // done is set shortly before the thread really ends, and a QThread must not be destroyed while
    // it runs. The wait also keeps the captured locals alive for as long as the worker can use
    // them.
    thread->wait();
    return std::move(*result);
}

constexpr const char* kManifestPath = "/downloads/zelvio/latest.json";
constexpr const char* kPackagePath = "/releases/zelvio-linux-x86_64";

// The CA and the two signing keys are made once for the suite; the server, the program file and
// the settings are new for each test. The settings trust key_ only, and other_key_ signs packages
// that must be refused.
class UpdaterHttps : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = new test::TestCa();
        key_ = new test::MinisignKey("release");
        other_key_ = new test::MinisignKey("stranger");
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete key_;
        delete other_key_;
    }

    void SetUp() override {
        // A failed ASSERT in SetUp skips the test's body, so no test runs with missing keys or
        // certificates.
        ASSERT_TRUE(ca_->ok && key_->ok() && other_key_->ok());
        server_ = std::make_unique<test::LoopbackHttps>(*ca_);
        ASSERT_TRUE(server_->ok());
        program_ = dir_.path() / "zelvio";
        test::write_text(program_, kOldProgram);
        ::chmod(program_.c_str(), 0755);
        // The port is part of the address, so the endpoint can be set only once the server
        // listens.
        settings_.endpoint = server_->base() + kManifestPath;
        settings_.pubkey = key_->pubkey_setting();
        settings_.current_version = "1.0.3";
        settings_.program_file = program_;
        settings_.extra_ca_pem = ca_->ca_pem;
    }

    // The values go into the JSON text as they are, so they must need no escaping. Without a url
    // the package address points at the same test server.
    void serve_manifest(const std::string& version, const std::string& signature,
                        const std::string& url = "") {
        const std::string package_url = url.empty() ? server_->base() + kPackagePath : url;
        server_->route(
            kManifestPath,
            Answer{200,
                   R"({"version":")" + version +
                       R"(","notes":"Bug fixes",)"
                       R"("pub_date":"2025-03-01T08:00:00Z","platforms":{"linux-x86_64":)"
                       R"({"url":")" +
                       package_url + R"(","signature":")" + signature + R"("}}})",
                   {}});
    }

    // Three outcomes: an error, a value holding nothing when no newer version exists, or a value
    // holding the offer.
    Result<std::optional<UpdateOffer>> check() {
        return off_main([&] { return check_for_update(settings_); });
    }

    // Checks, then installs what the check offered.
    Result<void> update() {
        auto offer = check();
        if (!offer) return Err{offer.error()};
        if (!offer->has_value()) return Err{"no update offered"};
        return off_main([&] { return download_and_install(settings_, **offer, progress_); });
    }

    static inline const std::string kOldProgram = "#!/bin/sh\necho old 1.0.3\n";
    // 200026 bytes: 25 for the two script lines, 200000 for the filler and one for the last
    // newline. A TLS record carries at most 16384 bytes, so the body cannot arrive in one.
    static inline const std::string kNewProgram =
        "#!/bin/sh\necho new 1.0.4\n" + std::string(200000, '#') + "\n";
    static test::TestCa* ca_;
    static test::MinisignKey* key_;
    static test::MinisignKey* other_key_;
    test::TempDir dir_{"zelvio-update"};
    std::unique_ptr<test::LoopbackHttps> server_;
    fs::path program_;
    UpdaterSettings settings_;
    DownloadProgress progress_;
};
test::TestCa* UpdaterHttps::ca_ = nullptr;
test::MinisignKey* UpdaterHttps::key_ = nullptr;
test::MinisignKey* UpdaterHttps::other_key_ = nullptr;

TEST_F(UpdaterHttps, SameOrOlderVersionOffersNothing) {
    // The last one is a pre-release, which sorts before 1.0.3 itself and so counts as older.
    for (const char* version : {"1.0.3", "1.0.2", "0.9.0", "1.0.3-rc.1"}) {
        serve_manifest(version, "c2ln");
        auto offer = check();
        ASSERT_TRUE(offer.has_value()) << version << ": " << offer.error();
        EXPECT_FALSE(offer->has_value()) << version;
    }
}

TEST_F(UpdaterHttps, NewerVersionIsOffered) {
    // This signature comes from neither key, yet the offer is made: the check passes it on, and it
    // is verified only on installation.
    serve_manifest("1.0.4", "c2ln");
    auto offer = check();
    ASSERT_TRUE(offer.has_value()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "1.0.4");
    EXPECT_EQ((*offer)->current_version, "1.0.3");
    EXPECT_EQ((*offer)->notes.value_or(""), "Bug fixes");
    EXPECT_EQ((*offer)->pub_date.value_or(""), "2025-03-01T08:00:00Z");
}

TEST_F(UpdaterHttps, CheckFailsOnBadAnswersAndUntrustedCertificates) {
    // Nothing served at the endpoint.
    EXPECT_FALSE(check().has_value());
    // The status is fine here, so the refusal has to come from reading the body.
    server_->route(kManifestPath, Answer{200, "<html>not a manifest</html>", {}});
    EXPECT_FALSE(check().has_value());
    serve_manifest("1.0.4", "c2ln");
    // Shows that the same server and manifest work, which leaves the missing CA as the only reason
    // for the failure below.
    ASSERT_TRUE(check().has_value());
    // The same server without its CA among the trusted ones: the certificate is refused.
    settings_.extra_ca_pem.clear();
    auto untrusted = check();
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
}

TEST_F(UpdaterHttps, PlainHttpIsNeverRequested) {
    settings_.endpoint = "http://127.0.0.1:1/downloads/zelvio/latest.json";
    EXPECT_FALSE(check().has_value());
    // A redirect from HTTPS to HTTP is not followed either.
    settings_.endpoint = server_->base() + kManifestPath;
    // The first request is proper HTTPS and gets its answer; it is the address in the 302 that
    // must not lead to an offer.
    server_->route(kManifestPath, Answer{302, "", "http://127.0.0.1:1/latest.json"});
    EXPECT_FALSE(check().has_value());
}

TEST_F(UpdaterHttps, GoodPackageReplacesTheProgram) {
    serve_manifest("1.0.4", key_->sign(kNewProgram));
    server_->route(kPackagePath, Answer{200, kNewProgram, {}});
    uint64_t last = 0;
    std::optional<uint64_t> total;
    // Plain variables are enough, because update() waits for the worker thread before it returns.
    // The last call has to report the full size, and the total comes from the Content-Length the
    // server sends.
    progress_ = [&](uint64_t downloaded, std::optional<uint64_t> t) {
        last = downloaded;
        total = t;
    };
    auto installed = update();
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(test::read_text(program_), kNewProgram);
    EXPECT_EQ(last, kNewProgram.size());
    EXPECT_EQ(total.value_or(0), kNewProgram.size());
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    // The new file has to be executable like the old one, which SetUp gave mode 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(UpdaterHttps, PackageSignedWithAnotherKeyIsNotInstalled) {
    serve_manifest("1.0.4", other_key_->sign(kNewProgram));
    server_->route(kPackagePath, Answer{200, kNewProgram, {}});
    auto installed = update();
    EXPECT_FALSE(installed.has_value());
    // One request shows that the package was fetched and then refused, not turned down earlier.
    EXPECT_EQ(server_->requests(kPackagePath), 1);
    EXPECT_EQ(test::read_text(program_), kOldProgram);
    // Counts the folder's entries: only the program may be left, with no downloaded file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(UpdaterHttps, PackageAlteredAfterSigningIsNotInstalled) {
    serve_manifest("1.0.4", key_->sign(kNewProgram));
    std::string altered = kNewProgram;
    // Index 12 is the h of echo, after the ten characters of the first line. The length stays the
    // same, so only the signature can tell the difference.
    altered[12] = 'N';
    server_->route(kPackagePath, Answer{200, altered, {}});
    EXPECT_FALSE(update().has_value());
    EXPECT_EQ(test::read_text(program_), kOldProgram);
    // A package that cannot be downloaded changes nothing either.
    server_->route(kPackagePath, Answer{500, "", {}});
    EXPECT_FALSE(update().has_value());
    EXPECT_EQ(test::read_text(program_), kOldProgram);
}

TEST_F(UpdaterHttps, PackageLargerThanTheBoundIsRefusedWithoutTakingItAll) {
    // The package's own size stands in for the program's bound of 1 GiB.
    settings_.max_package_bytes = kNewProgram.size();
    serve_manifest("1.0.4", key_->sign(kNewProgram));
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> declared_length;  // nothing: the body's size
        bool installed;
    };
    const Case cases[] = {
        // Only the declared length can refuse this one: the body itself is one byte.
        {"5 GiB declared", "x", "5368709120", false},
        {"no length declared, one byte too many", kNewProgram + "\n", "", false},
        {"no length declared, exactly the bound", kNewProgram, "", true},
        {"the length declared, exactly the bound", kNewProgram, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have installed the new program, so the old one is put back.
        // current_version in the settings stays 1.0.3, so each round is offered 1.0.4 again.
        test::write_text(program_, kOldProgram);
        server_->route(kPackagePath, Answer{200, c.body, {}});
        server_->declare_length(kPackagePath, c.declared_length);
        auto installed = update();
        // error() may be read only when there is no value. The message is formed only on failure,
        // and when an installation was expected a failure means that an error exists.
        ASSERT_EQ(installed.has_value(), c.installed) << (c.installed ? installed.error() : "");
        if (!c.installed) {
            EXPECT_NE(installed.error().find("larger than " + std::to_string(kNewProgram.size()) +
                                             " bytes"),
                      std::string::npos)
                << installed.error();
        }
        EXPECT_EQ(test::read_text(program_), c.installed ? kNewProgram : kOldProgram);
    }
}

TEST_F(UpdaterHttps, ManifestOfMoreThanAMebibyteIsRefused) {
    server_->route(kManifestPath, Answer{200, "{}", {}});
    // One byte above the bound of 1048576, while the body is just two bytes, so the refusal has to
    // rest on the declared length.
    server_->declare_length(kManifestPath, "1048577");
    auto offer = check();
    ASSERT_FALSE(offer.has_value());
    EXPECT_NE(offer.error().find("larger than 1048576 bytes"), std::string::npos) << offer.error();
}

TEST_F(UpdaterHttps, PackageAddressMustBeHttps) {
    const std::string http_url = "http://127.0.0.1:1/zelvio";
    // The manifest arrives over HTTPS and the signature is good; only the package address is
    // wrong.
    serve_manifest("1.0.4", key_->sign(kNewProgram), http_url);
    EXPECT_FALSE(update().has_value());
    EXPECT_EQ(test::read_text(program_), kOldProgram);
}

}  // namespace
}  // namespace zelvio

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The worker threads and the event loop in off_main need an application object. It is made on
    // the main thread after GoogleTest has taken its own flags from argv, and it outlives all the
    // tests.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
