// FFmpeg's outputs reach their final names only complete: the temporary names, and the commit.

#include "encoder/output_commit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "encoder/file_names.h"
#include "media_probe.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// Reserves temporary files next to a final path and commits them onto it, then looks at the folder
// to see what is left. A reservation already creates the file, so a test fills it by opening the
// returned path. commit_output then either gives it the final name or fails, and neither outcome
// may leave the temporary file behind. Replacing an existing file is the default; the third
// argument switches it off.
TEST(TemporaryOutput, IsHiddenNeverAVideoOrGifAndNeverPartOfARecording) {
    test::TempDir dir;
    const std::string base = "录屏_20250102_030405";
    auto first = reserve_temporary_output(dir.path() / (base + "_seg2.mp4"));
    // The same final path on purpose: the first file still exists, so the second reservation has
    // to come out under another name.
    auto second = reserve_temporary_output(dir.path() / (base + "_seg2.mp4"));
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(*first, *second);
    for (const fs::path& made : {*first, *second}) {
        const std::string name = made.filename().string();
        SCOPED_TRACE(name);
        EXPECT_EQ(made.parent_path(), dir.path());
        EXPECT_TRUE(fs::is_regular_file(made));
        EXPECT_TRUE(name.starts_with("."));
        EXPECT_FALSE(name.ends_with(".mp4") || name.ends_with(".gif"));
        EXPECT_TRUE(is_temporary_output_name(name));
        // Tested against the very base the name was reserved for, the one it could most easily
        // match by mistake.
        EXPECT_FALSE(belongs_to_recording(name, base));
    }
    // A recording's files and the user's are no temporary outputs.
    for (const char* name : {"录屏_1.mp4", "录屏_1_seg2.mp4", ".hidden.mp4", "x.partial"}) {
        // .hidden.mp4 has the leading dot and x.partial has no video ending, so neither trait
        // alone may be enough.
        EXPECT_FALSE(is_temporary_output_name(name)) << name;
    }
    // A leftover temporary file does not make a new recording pick another name.
    EXPECT_EQ(unused_base_name(base, test::folder_entries(dir.path())), base);
}

TEST(CommitOutput, RenamesTheCompleteFileOverTheOldOne) {
    test::TempDir dir;
    const fs::path final_path = dir.path() / "a.mp4";
    std::ofstream(final_path) << "old";
    auto temporary = reserve_temporary_output(final_path);
    ASSERT_TRUE(temporary.has_value());
    std::ofstream(*temporary) << "new";
    ASSERT_TRUE(commit_output(*temporary, final_path).has_value());
    EXPECT_EQ(test::read_file_bytes(final_path), "new");
    // Directory order is unspecified, so comparing with a list works because exactly one entry may
    // remain.
    EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"a.mp4"});
}

TEST(CommitOutput, WithoutReplaceKeepsTheFileThereAndLeavesNoTemporary) {
    test::TempDir dir;
    const fs::path final_path = dir.path() / "a.gif";
    std::ofstream(final_path) << "the user's";
    auto temporary = reserve_temporary_output(final_path);
    ASSERT_TRUE(temporary.has_value());
    std::ofstream(*temporary) << "new";
    auto committed = commit_output(*temporary, final_path, /*replace=*/false);
    ASSERT_FALSE(committed.has_value());
    // The bare system text for EEXIST, compared exactly, so a prefix added to the error would fail
    // here.
    EXPECT_EQ(committed.error(), "File exists");
    EXPECT_EQ(test::read_file_bytes(final_path), "the user's");
    EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"a.gif"});

    const fs::path free_path = dir.path() / "b.gif";
    auto second = reserve_temporary_output(free_path);
    ASSERT_TRUE(second.has_value());
    // Nothing was written to this temporary file, so a commit does not depend on content.
    ASSERT_TRUE(commit_output(*second, free_path, /*replace=*/false).has_value());
    EXPECT_TRUE(fs::exists(free_path));
    EXPECT_FALSE(fs::exists(*second));
}

TEST(CommitOutput, AFailedRenameRemovesTheTemporaryFile) {
    test::TempDir dir;
    // A folder under the final name cannot be replaced by a file.
    const fs::path final_path = dir.path() / "taken.mp4";
    // The inner folder shows at the end that the failed commit did not clear the old entry to make
    // room.
    fs::create_directories(final_path / "inside");
    auto temporary = reserve_temporary_output(final_path);
    ASSERT_TRUE(temporary.has_value());
    EXPECT_FALSE(commit_output(*temporary, final_path).has_value());
    EXPECT_FALSE(fs::exists(*temporary));
    EXPECT_TRUE(fs::is_directory(final_path / "inside"));
}

TEST(TemporaryOutput, AFolderThatCannotBeWrittenIsReported) {
    // /proc takes no new folders even from root, so this also holds when the tests run as root.
    auto temporary = reserve_temporary_output("/proc/zelvio-none/a.mp4");
    ASSERT_FALSE(temporary.has_value());
    EXPECT_FALSE(temporary.error().empty());
}

}  // namespace
}  // namespace zelvio
