/*
 * Checks the decisions that guard plug-in requests: which command a window may call, which paths
 * the file scope lets through, which addresses may be opened and how a star in a pattern matches.
 * The grant table runs as parameterised tests, so each row is reported under a name built from its
 * own fields, while the path and address tables are loops inside a single test. check_grant
 * answers with a result that carries an error text on refusal; the other checks answer with a
 * plain bool. The path table works without making the app folders, whereas the link test builds
 * real folders and links before it asks.
 */
#include "shell/grant.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// One request with the answer expected for it. own_page is false when the request comes from a
// page that is not the program's, which must turn an otherwise granted row into a refusal.
struct GrantCase {
    const char* command;
    const char* label;
    bool own_page;
    bool allowed;
};

// window_show_from_main: GoogleTest takes letters, digits and '_' only in a case name.
std::string grant_case_name(const GrantCase& c) {
    // Names must differ within the suite, so whatever sets two rows apart has to survive here. The
    // key with a trailing blank becomes window_show__from_main, with two underscores, and a
    // foreign page adds a suffix to what would otherwise be the name of an allowed row.
    std::string command(c.command);
    // The prefix is seven characters long; a command without it keeps its full text.
    if (command.starts_with("plugin:")) command.erase(0, 7);
    std::string name = command + "_from_" + (*c.label == 0 ? "nobody" : c.label) +
                       (c.own_page ? "" : "_foreign_page");
    for (char& ch : name) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

class GrantDecides : public ::testing::TestWithParam<GrantCase> {};

// A refusal must also say why: an empty error text fails the row even when the verdict is right.
TEST_P(GrantDecides, Request) {
    const auto& c = GetParam();
    auto decision = check_grant(c.command, c.label, c.own_page);
    EXPECT_EQ(decision.has_value(), c.allowed) << c.command << " from " << c.label;
    if (!decision.has_value()) {
        EXPECT_FALSE(decision.error().empty());
    }
}

// A new row needs a command, label and page that give a name not used yet, because GoogleTest does
// not accept duplicates. The last argument builds that name from the row.
INSTANTIATE_TEST_SUITE_P(Table, GrantDecides,
                         ::testing::Values(
                             // Both windows have the same rights.
                             GrantCase{"plugin:window|show", "main", true, true},
                             GrantCase{"plugin:window|show", "annotation", true, true},
                             GrantCase{"plugin:window|set_fullscreen", "annotation", true, true},
                             GrantCase{"plugin:window|is_visible", "main", true, true},
                             GrantCase{"plugin:dialog|open", "main", true, true},
                             GrantCase{"plugin:app|version", "annotation", true, true},
                             GrantCase{"plugin:event|listen", "annotation", true, true},
                             GrantCase{"plugin:updater|check", "main", true, true},
                             GrantCase{"plugin:updater|download_and_install", "main", true, true},
                             GrantCase{"plugin:process|restart", "main", true, true},
                             GrantCase{"plugin:opener|open_url", "main", true, true},
                             GrantCase{"plugin:fs|read_file", "main", true, true},
                             // Not granted at all.
                             GrantCase{"plugin:window|close", "main", true, false},
                             GrantCase{"plugin:window|set_size", "annotation", true, false},
                             GrantCase{"plugin:global-shortcut|register", "main", true, false},
                             GrantCase{"plugin:global-shortcut|unregister_all", "annotation", true,
                                       false},
                             GrantCase{"plugin:global-shortcut|is_registered", "main", true, false},
                             GrantCase{"plugin:shell|execute", "main", true, false},
                             // Keys are compared exactly.
                             GrantCase{"plugin:window|Show", "main", true, false},
                             GrantCase{"plugin:window|show ", "main", true, false},
                             GrantCase{"plugin:window", "main", true, false},
                             // Only the two windows, and only the program's own pages.
                             GrantCase{"plugin:window|show", "settings", true, false},
                             GrantCase{"plugin:window|show", "", true, false},
                             GrantCase{"plugin:window|show", "main", false, false},
                             GrantCase{"plugin:app|version", "annotation", false, false}),
                         [](const auto& info) { return grant_case_name(info.param); });

// This looks at the form of the name, not at permission: plugin:global-shortcut|register counts as
// a plug-in request here although the table above refuses it.
TEST(Grant, HostCommandsAreNotPluginRequests) {
    for (const char* host : {"get_config", "start_recording", "stop_recording", "submit_annotation",
                             "get_recording_status", "export_gif"}) {
        EXPECT_FALSE(is_plugin_command(host)) << host;
    }
    EXPECT_TRUE(is_plugin_command("plugin:window|show"));
    EXPECT_TRUE(is_plugin_command("plugin:global-shortcut|register"));
}

// The log and webview folders lie below the data folder. The scope therefore has to let the
// refusal of the webview folder win over the permission for the folder around it.
class FsScopeTest : public ::testing::Test {
  protected:
    FsScopeTest() {
        const fs::path root = dir_.path();
        folders_ = {root / "config/com.qvtd.zelvio",    root / "data/com.qvtd.zelvio",
                    root / "data/com.qvtd.zelvio",      root / "cache/com.qvtd.zelvio",
                    root / "data/com.qvtd.zelvio/logs", root / "data/com.qvtd.zelvio/webview"};
    }
    test::TempDir dir_{"zelvio-grant"};
    ScopeFolders folders_;
};

TEST_F(FsScopeTest, AllowsTheAppFoldersAndRefusesTheRest) {
    FsScope scope(folders_);
    const fs::path root = dir_.path();
    // The verdict follows the resolved path, not its spelling. From data/com.qvtd.zelvio,
    // ../../home leads to the root's home folder and is refused, while ../com.qvtd.zelvio/ok.txt
    // leaves and comes back and is allowed. Names such as com.qvtd.zelvioX share the folder's
    // leading text, so whole components have to be compared, not characters. The rows with a NUL
    // are built from std::string, which keeps the text after it.
    struct Case {
        fs::path path;
        bool allowed;
    } cases[] = {
        {folders_.app_data, true},
        {folders_.app_data / "notes.txt", true},
        {(folders_.app_data / "notes.txt").string() + "///", true},
        {folders_.app_data / "deep/er/file.bin", true},
        {folders_.app_config / "x.json", true},
        {folders_.app_cache / "c", true},
        {folders_.app_log / "zelvio.log", true},
        // The webview's own storage is off limits, although the local data folder is allowed.
        {folders_.webview_data / "Local Storage/leveldb/000003.log", false},
        {folders_.webview_data / "Cookies", false},
        // Outside the app's folders.
        {root / "home/user/Documents/secret.txt", false},
        {root / "data", false},
        {root / "data/com.qvtd.zelvio.evil/x", false},
        {root / "data/com.qvtd.zelvioX", false},
        {folders_.app_data / "../../home/user/.ssh/id_ed25519", false},
        {folders_.app_data / "../com.qvtd.zelvio/ok.txt", true},
        {"/etc/passwd", false},
        {"relative/notes.txt", false},
        {"", false},
        // The system would stop at the NUL and use <root>/x, whatever the text after it says.
        {root.string() + "/x" + std::string(1, '\0') + "/../data/com.qvtd.zelvio/ok.txt", false},
        {(folders_.app_data / "ok.txt").string() + std::string(1, '\0'), false},
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on, so one run shows each row that is wrong.
        EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
    }
}

// By their text all three paths lie in the data folder; where the links lead decides. The files at
// the end do not exist, so the folders before them must be resolved even when the last component
// cannot be. The second link stays below the data folder but ends in the webview's storage, which
// is refused.
TEST_F(FsScopeTest, LinksOutOfTheDataFolderAreFollowed) {
    fs::create_directories(folders_.app_data);
    fs::create_directories(folders_.webview_data);
    fs::create_directories(dir_.path() / "outside");
    fs::create_directory_symlink(dir_.path() / "outside", folders_.app_data / "link");
    fs::create_directory_symlink(folders_.webview_data, folders_.app_data / "to-webview");
    FsScope scope(folders_);
    EXPECT_FALSE(scope.allows(folders_.app_data / "link/file.txt"));
    EXPECT_FALSE(scope.allows(folders_.app_data / "to-webview/Cookies"));
    EXPECT_TRUE(scope.allows(folders_.app_data / "plain.txt"));
}

// The scheme has to stand at the very start, so a leading blank is enough for a refusal. The
// program's own zelvio scheme is refused as well.
TEST(OpenerScope, SchemesOfTheScopeOnly) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/products/zelvio/help/", true},
        {"http://example.com/", true},
        {"mailto:support@example.com", true},
        {"tel:+15551234", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"zelvio://localhost/index.html", false},
        {" https://example.com/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

// The pattern must cover the whole text, so main does not match mainx. The star may stand for
// nothing, as in a* with a, or for several characters: in a*c with abbbc it takes bbb.
TEST(GlobMatch, StarIsAnyRun) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "mainx"));
    EXPECT_TRUE(glob_match("a*", "a"));
    EXPECT_TRUE(glob_match("a*c", "abbbc"));
    EXPECT_FALSE(glob_match("a*c", "abbbd"));
}

}  // namespace
}  // namespace zelvio
