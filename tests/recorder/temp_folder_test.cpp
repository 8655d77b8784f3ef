// Where a recording's temporary files go, and that only the user's own folder there is used.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "config/app_state.h"
#include "lib/events.h"
#include "platform/temp_dirs.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// One row of the table: the TMPDIR value handed to both functions and the root each must answer.
// `tmpdir` is a pointer so that nullptr (variable unset) and "" (set but empty) stay separate
// cases; both must fall back to /var/tmp for large files and /tmp for small ones.
struct RootCase {
    std::string name;
    const char* tmpdir;
    std::string large;
    std::string small;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// RootCase; a failure then prints the case's name instead of raw bytes.
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class TempRootRule : public testing::TestWithParam<RootCase> {};

TEST_P(TempRootRule, FollowsTmpdirElseTheDiskBackedFolder) {
    const auto& c = GetParam();
    EXPECT_EQ(large_temp_root(c.tmpdir), fs::path(c.large));
    EXPECT_EQ(small_temp_root(c.tmpdir), fs::path(c.small));
}

// The lambda's result becomes part of each test's name, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TempRootRule,
    testing::Values(RootCase{"Unset", nullptr, "/var/tmp", "/tmp"},
                    RootCase{"Empty", "", "/var/tmp", "/tmp"},
                    RootCase{"Set", "/srv/scratch", "/srv/scratch", "/srv/scratch"},
                    RootCase{"SetWithBlank", "/home/a b/t", "/home/a b/t", "/home/a b/t"}),
    [](const testing::TestParamInfo<RootCase>& info) { return info.param.name; });

// The parameterized suite is registered as Cases/TempRootRule, so this plain TEST can share the
// class's name without clashing with it.
TEST(TempRootRule, TheProcessEnvironmentIsRead) {
    test::ScopedEnv set("TMPDIR", "/srv/elsewhere");
    EXPECT_EQ(large_temp_root(), fs::path("/srv/elsewhere"));
    test::ScopedEnv unset("TMPDIR", std::nullopt);
    // The environment must be read on each call: a value kept from the first call would still be
    // /srv/elsewhere here.
    EXPECT_EQ(large_temp_root(), fs::path("/var/tmp"));
    EXPECT_EQ(small_temp_root(), fs::path("/tmp"));
}

class PrivateTempDir : public testing::Test {
  protected:
    // The path private_temp_dir must choose for the prefix "zelvio", for example zelvio-1000 for
    // effective uid 1000. Nothing is created here, so a test can first put something of its own at
    // that path.
    fs::path expected() const { return tmp.path() / ("zelvio-" + std::to_string(::geteuid())); }
    test::TempDir tmp{"zelvio-private"};
};

TEST_F(PrivateTempDir, IsCreatedForThisUserOnly) {
    auto dir = private_temp_dir(tmp.path(), "zelvio");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, expected());
    struct stat info {};
    // lstat describes a link itself, so a symlink to a directory would fail the S_ISDIR check
    // below.
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // Asked again, the same folder is answered.
    auto again = private_temp_dir(tmp.path(), "zelvio");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *dir);
}

TEST_F(PrivateTempDir, AnOwnFolderOpenToOthersIsNarrowed) {
    // The mode is set in a separate step because the umask would trim it at creation, for example
    // to 0755 under 022.
    fs::create_directory(expected());
    ::chmod(expected().c_str(), 0777);
    auto dir = private_temp_dir(tmp.path(), "zelvio");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    struct stat info {};
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(PrivateTempDir, APlantedSymlinkIsRefusedAndNotFollowed) {
    // The target is a real folder of the same user, so a check that followed the link would find
    // nothing to refuse.
    const fs::path target = tmp.path() / "elsewhere";
    fs::create_directory(target);
    fs::create_directory_symlink(target, expected());
    auto dir = private_temp_dir(tmp.path(), "zelvio");
    ASSERT_FALSE(dir.has_value());
    EXPECT_NE(dir.error().find(expected().string()), std::string::npos) << dir.error();
    EXPECT_NE(dir.error().find("符号链接"), std::string::npos) << dir.error();
}

TEST_F(PrivateTempDir, AFileInItsPlaceIsRefused) {
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // call.
    std::ofstream(expected()) << "x";
    auto dir = private_temp_dir(tmp.path(), "zelvio");
    ASSERT_FALSE(dir.has_value());
    EXPECT_NE(dir.error().find("不是文件夹"), std::string::npos) << dir.error();
}

TEST_F(PrivateTempDir, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::create_directory(expected());
    // Any uid other than root's 0 will do, since the test runs as root and expects zelvio-0.
    ASSERT_EQ(::chown(expected().c_str(), 4242, 4242), 0);
    auto dir = private_temp_dir(tmp.path(), "zelvio");
    ASSERT_FALSE(dir.has_value());
    EXPECT_NE(dir.error().find("属于其他用户"), std::string::npos) << dir.error();
}

// The start refuses before anything runs, and nothing reaches the link's target.
TEST_F(PrivateTempDir, StartRefusesAPlantedLinkAndWritesNothingThere) {
    const fs::path target = tmp.path() / "attacker";
    fs::create_directory(target);
    fs::create_directory_symlink(target, expected());
    // Points the temporary root at the folder holding the link; it must be set before the start
    // looks for its folder.
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    // The start grabs a first frame before it makes any folder.
    test::TestXvfb xvfb{320, 240, 24};
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    AppState app;
    RecordConfig settings = default_settings();
    settings.output_dir = (tmp.path() / "out").string();
    // With both sound sources off, the start has no audio to capture and the refusal comes from
    // the folder alone.
    settings.record_system_audio = false;
    settings.record_microphone = false;
    replace_settings(app, settings);
    auto state = create_recorder_state();
    auto events = std::make_shared<RecordingEmitter>();

    auto answer = start_recording(app, state, events);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("创建帧目录失败: ")) << answer.error();
    // A refused start must leave the state idle: no flag set, no encoder kept and no event sent.
    EXPECT_FALSE(state->is_recording.load());
    EXPECT_EQ(state->current_encoder.lock()->encoder, nullptr);
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace zelvio
