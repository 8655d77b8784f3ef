// The upload command with the real curl against a loopback HTTP server started here.

#include "commands/upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "lib/logging.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string some_binary(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    }
    return bytes;
}

class Upload : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(state_);
        pid_ = test::spawn_background({"python3", ZELVIO_UPLOAD_SERVER, state_.string()},
                                      dir_.path() / "server.log");
        ASSERT_GT(pid_, 0);
        // Wait for the server to say where it listens; it writes the file atomically.
        for (int i = 0; i < 200 && !fs::exists(state_ / "port"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(state_ / "port")) << test::read_file_bytes(dir_.path() / "server.log");
        base_url_ = "http://127.0.0.1:" + test::read_file_bytes(state_ / "port");
    }
    void TearDown() override {
        if (pid_ > 0) {
            test::stop_process(pid_);
        }
    }

    int requests() const {
        const std::string log = test::read_file_bytes(state_ / "requests");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    std::string part(int index, const std::string& what) const {
        return test::read_file_bytes(state_ / ("part-" + std::to_string(index) + "-" + what));
    }

    test::TempDir dir_;
    fs::path state_ = dir_.path() / "server";
    pid_t pid_ = -1;
    std::string base_url_;
};

TEST_F(Upload, PostsTheFileAsThePartNamedFile) {
    const fs::path file = dir_.path() / "录屏 20250102_030405.mp4";
    const std::string content = some_binary(300000);
    write_bytes(file, content);
    const std::string url = base_url_ + "/api/upload";
    log::ScopedCapture cap;

    auto answer = upload_recording(file.string(), url);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "上传成功: stored 300000");
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(part(0, "name"), "file");
    EXPECT_EQ(part(0, "filename"), "录屏 20250102_030405.mp4");
    EXPECT_TRUE(part(0, "content") == content);
    EXPECT_FALSE(fs::exists(state_ / "part-1-name"));
    EXPECT_EQ(cap.messages("zelvio_lib::commands"),
              (std::vector<std::string>{"直传录制文件: " + file.string() + " → " + url,
                                        "直传响应: stored 300000"}));
}

TEST_F(Upload, AnswersWithWhateverBodyTheServerSends) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    struct Case {
        std::string path, answer;
    };
    const Case cases[] = {
        {"/status/500", "上传成功: server says 500"},
        {"/status/404", "上传成功: server says 404"},
        {"/empty", "上传成功: "},
        {"/binary", "上传成功: ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
    };
    for (const Case& c : cases) {
        auto answer = upload_recording(file.string(), base_url_ + c.path);
        ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error();
        EXPECT_EQ(*answer, c.answer);
    }
}

TEST_F(Upload, AFileNameWithFormSyntaxArrivesIntact) {
    // ';' and ',' would start curl's part attributes or a file list, '"' and '\' its quoting.
    const fs::path file = dir_.path() / "a;type=text-html,b\"c\\d=e;filename=x.mp4";
    write_bytes(file, "the real file");
    auto answer = upload_recording(file.string(), base_url_ + "/api/upload");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "上传成功: stored 13");
    EXPECT_EQ(part(0, "name"), "file");
    EXPECT_EQ(part(0, "content"), "the real file");
    EXPECT_NE(part(0, "filename").find("a;type=text-html,b"), std::string::npos)
        << part(0, "filename");
    EXPECT_FALSE(fs::exists(state_ / "part-1-name"));
}

TEST_F(Upload, AFileNamedDashIsSentAndNotStandardInput) {
    write_bytes(dir_.path() / "-", "dash file");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir_.path());
    auto answer = upload_recording("-", base_url_ + "/api/upload");
    fs::current_path(old_cwd);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(part(0, "content"), "dash file");
}

TEST_F(Upload, OnlyOneHttpPostToTheGivenUrlComesOfIt) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    const fs::path leaked = dir_.path() / "leaked";

    auto local_file = upload_recording(file.string(), "file:///etc/passwd");
    ASSERT_FALSE(local_file.has_value());
    EXPECT_EQ(local_file.error().rfind("上传失败: ", 0), 0u) << local_file.error();
    EXPECT_EQ(local_file.error().find("root:"), std::string::npos);

    auto option_like = upload_recording(file.string(), "--output=" + leaked.string());
    ASSERT_FALSE(option_like.has_value());
    EXPECT_EQ(option_like.error().rfind("上传失败: ", 0), 0u);
    EXPECT_FALSE(fs::exists(leaked));

    auto pattern = upload_recording(file.string(), base_url_ + "/n[1-3]");
    EXPECT_TRUE(pattern.has_value());
    EXPECT_EQ(requests(), 1);
}

TEST_F(Upload, CurlReadsNoConfigurationFile) {
    const fs::path home = dir_.path() / "home";
    fs::create_directories(home);
    const fs::path leaked = dir_.path() / "leaked";
    write_bytes(home / ".curlrc", "output = \"" + leaked.string() + "\"\n");
    test::ScopedEnv curl_home("CURL_HOME", home.string());
    test::ScopedEnv home_env("HOME", home.string());
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");

    auto answer = upload_recording(file.string(), base_url_ + "/api/upload");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "上传成功: stored 5");
    EXPECT_FALSE(fs::exists(leaked));
}

TEST_F(Upload, AnUnreachableServerIsAFailure) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    auto answer = upload_recording(
        file.string(), "http://127.0.0.1:" + std::to_string(test::free_tcp_port()) + "/api/upload");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().rfind("上传失败: ", 0), 0u) << answer.error();

    // A folder passes the file check; what curl makes of it is curl's affair.
    auto folder = upload_recording(dir_.path().string(), base_url_ + "/api/upload");
    EXPECT_TRUE(folder.has_value() || folder.error().rfind("文件不存在", 0) != 0);
    EXPECT_EQ(requests(), folder.has_value() ? 1 : 0);
}

TEST(UploadWithoutServer, AMissingFileIsRefusedWithoutStartingCurl) {
    test::TempDir dir;
    // A curl that leaves a mark when it is started.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    write_bytes(bin / "curl", "#!/bin/sh\ntouch '" + (dir.path() / "curl-ran").string() + "'\n");
    fs::permissions(bin / "curl", fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.string());
    log::ScopedCapture cap;

    for (const std::string& missing : {(dir.path() / "无 此文件.mp4").string(), std::string()}) {
        auto answer = upload_recording(missing, "http://127.0.0.1:9/api/upload");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "文件不存在: " + missing);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "curl-ran"));
    EXPECT_TRUE(cap.lines().empty());
}

TEST(UploadWithoutServer, WithoutCurlTheStartFailureIsAnswered) {
    test::TempDir dir;
    write_bytes(dir.path() / "a.mp4", "video");
    test::ScopedEnv path("PATH", (dir.path() / "no-bin").string());
    auto answer = upload_recording((dir.path() / "a.mp4").string(), "http://127.0.0.1:9/");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "curl 执行失败: No such file or directory");
}

}  // namespace
}  // namespace zelvio
