// Whether a recording can write its files into the output folder, found out before it starts.

#include "encoder/output_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

TEST(CheckOutputFolder, AcceptsAWritableFolderAndLeavesNothingBehind) {
    test::TempDir dir;
    const fs::path existing = dir.path() / "existing";
    fs::create_directories(existing);
    std::ofstream(existing / "an earlier recording.mp4") << "kept";

    ASSERT_TRUE(check_output_folder(existing.string()).has_value());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(existing)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"an earlier recording.mp4"});
    EXPECT_EQ(test::read_file_bytes(existing / "an earlier recording.mp4"), "kept");
}

TEST(CheckOutputFolder, CreatesAMissingFolderWithItsParents) {
    test::TempDir dir;
    const fs::path missing = dir.path() / "Desktop" / "Kavrel";
    ASSERT_TRUE(check_output_folder(missing.string()).has_value());
    EXPECT_TRUE(fs::is_directory(missing));
    EXPECT_TRUE(fs::is_empty(missing));
}

// Root writes through permission bits, so the refusing places are ones no one can write:
// the kernel's own /proc, and paths through or onto a plain file.
struct RefusedCase {
    std::string name;
    std::string folder;  // "FILE" stands for a plain file in a fresh folder
    std::string prefix;  // the error up to the system's reason
};

class CheckOutputFolderRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(CheckOutputFolderRefuses, NamesTheFolderAndTheSystemsReason) {
    test::TempDir dir;
    const fs::path file = dir.path() / "a-file";
    std::ofstream(file) << "x";
    std::string folder = GetParam().folder;
    std::string prefix = GetParam().prefix;
    for (std::string* text : {&folder, &prefix}) {
        if (const size_t at = text->find("FILE"); at != std::string::npos) {
            text->replace(at, 4, file.string());
        }
    }

    auto checked = check_output_folder(folder);
    ASSERT_FALSE(checked.has_value()) << folder;
    const std::string& error = checked.error();
    ASSERT_TRUE(error.starts_with(prefix)) << error;
    EXPECT_GT(error.size(), prefix.size()) << "no reason given: " << error;
    EXPECT_EQ(test::read_file_bytes(file), "x");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CheckOutputFolderRefuses,
    testing::Values(RefusedCase{"CannotBeCreated", "/proc/zelvio-out",
                                "无法创建保存目录 /proc/zelvio-out: "},
                    RefusedCase{"ExistsButTakesNoFile", "/proc", "无法写入保存目录 /proc: "},
                    RefusedCase{"IsAPlainFile", "FILE", "无法创建保存目录 FILE: "},
                    RefusedCase{"LiesBelowAPlainFile", "FILE/out", "无法创建保存目录 FILE/out: "}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zelvio
