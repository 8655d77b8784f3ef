// The upload command with the real curl against a loopback HTTP server started here.

#include "commands/upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "lib/logging.h"
#include "platform/process.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when the caller goes on to use it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives repeatable content that begins 7, 138, 13, 144. As 131 is odd, any 256 consecutive bytes
// hold every byte value once, zero and line breaks included, so a transfer that treats the file as
// text would alter it.
std::string some_binary(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    }
    return bytes;
}

// Runs a fresh server process for each test. The two sides talk through files in state_: the
// server writes its port, a line per request and the pieces of each form part there, and the tests
// read them once the upload has returned.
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
        ASSERT_TRUE(fs::exists(state_ / "port"))
            << test::read_file_bytes(dir_.path() / "server.log");
        base_url_ = "http://127.0.0.1:" + test::read_file_bytes(state_ / "port");
    }
    // GoogleTest calls this even after a fatal failure in SetUp, so pid_ may still be -1 or hold a
    // failed start's result.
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

    // Puts a curl first on PATH that writes its arguments, one a line, to the file answered
    // (and the mode of the file after "--config" beside it), then runs the real curl.
    fs::path record_curl_arguments() {
        // Looked up before PATH changes; afterwards the search would find the wrapper, which would
        // then start itself without end.
        const auto real_curl = find_program_in_path("curl");
        EXPECT_TRUE(real_curl.has_value());
        const fs::path bin = dir_.path() / "recording-bin";
        const fs::path argv = dir_.path() / "curl-argv";
        fs::create_directories(bin);
        // The mode is read inside the wrapper because the configuration file exists only while the
        // upload runs. The final exec hands over the process, so the real curl's output and exit
        // status reach the caller unchanged.
        write_bytes(bin / "curl",
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$@\" > '" +
                        argv.string() +
                        "'\n"
                        "prev=\n"
                        "for a in \"$@\"; do\n"
                        "  if [ \"$prev\" = --config ]; then stat -c %a \"$a\" > '" +
                        argv.string() +
                        "-config-mode'; fi\n"
                        "  prev=$a\n"
                        "done\n"
                        "exec '" +
                        real_curl.value_or("curl") + "' \"$@\"\n");
        fs::permissions(bin / "curl", fs::perms::owner_all);
        // Held in a member so that the changed PATH outlasts this function and stays in force for
        // the rest of the test.
        path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
        return argv;
    }

    // dir_ must stay ahead of state_, whose initialiser uses it. Being first, it is also destroyed
    // last, after path_.
    test::TempDir dir_;
    std::optional<test::ScopedEnv> path_;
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
    // Compared through EXPECT_TRUE so that a mismatch does not print 300000 bytes of binary data.
    EXPECT_TRUE(part(0, "content") == content);
    // Parts are numbered from 0, so a file for part 1 would mean that the form carried something
    // besides the video.
    EXPECT_FALSE(fs::exists(state_ / "part-1-name"));
    EXPECT_EQ(cap.messages("zelvio_lib::commands"),
              (std::vector<std::string>{"直传录制文件: " + file.string() + " → " + url,
                                        "直传响应: stored 300000"}));
}

TEST_F(Upload, AnswersByTheHttpStatusWithTheServersBody) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    struct Case {
        std::string path;
        bool ok;
        std::string answer;
    };
    // Statuses from 400 up are failures and the lower ones here count as success, 302 included,
    // whose own body is returned, so the redirect is not followed. With an empty body a failure
    // drops the colon after the status, while a success keeps its prefix. Bytes that are not UTF-8
    // come back as replacement characters.
    const Case cases[] = {
        {"/status/500", false, "上传失败: HTTP 500: server says 500"},
        {"/status/404", false, "上传失败: HTTP 404: server says 404"},
        {"/status/413", false, "上传失败: HTTP 413: server says 413"},
        {"/status/400/empty", false, "上传失败: HTTP 400"},
        {"/status/201", true, "上传成功: server says 201"},
        {"/status/302", true, "上传成功: server says 302"},
        {"/status/204/empty", true, "上传成功: "},
        {"/empty", true, "上传成功: "},
        {"/binary", true, "上传成功: ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
    };
    for (const Case& c : cases) {
        log::ScopedCapture cap;
        auto answer = upload_recording(file.string(), base_url_ + c.path);
        // The message reads the side that was not expected. Streamed operands are evaluated only
        // when the assertion fails, and then that side is the one that exists.
        ASSERT_EQ(answer.has_value(), c.ok) << c.path << ": " << (c.ok ? answer.error() : *answer);
        EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer);
        // A refusal is no response: only the upload itself is logged.
        std::vector<std::string> logged{"直传录制文件: " + file.string() + " → " + base_url_ +
                                        c.path};
        if (c.ok) {
            // The logged response is the body alone, so the answer's prefix is cut off: "上传成功:
            // server says 201" leaves "server says 201".
            logged.push_back("直传响应: " + c.answer.substr(std::string("上传成功: ").size()));
        }
        EXPECT_EQ(cap.messages("zelvio_lib::commands"), logged) << c.path;
    }
}

TEST_F(Upload, ALongErrorPageIsShortenedOnACharacterBoundary) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    auto answer = upload_recording(file.string(), base_url_ + "/long");
    ASSERT_FALSE(answer.has_value());
    // The prefix takes in the first character of the body, which shows that the page is cut at its
    // end and not replaced.
    const std::string prefix = "上传失败: HTTP 500: 错";
    const std::string ellipsis = "…";
    const std::string& text = answer.error();
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    ASSERT_GT(text.size(), prefix.size() + ellipsis.size());
    EXPECT_LT(text.size(), 2000u) << "the whole page of 6000 bytes";
    EXPECT_EQ(text.substr(text.size() - ellipsis.size()), ellipsis);
    // What lies between prefix and ellipsis must consist of whole characters. Removing them one at
    // a time leaves nothing when the cut is clean; a cut inside a three-byte character would leave
    // one or two bytes.
    std::string middle = text.substr(prefix.size(), text.size() - prefix.size() - ellipsis.size());
    while (middle.rfind("错", 0) == 0) {
        middle.erase(0, std::string("错").size());
    }
    EXPECT_EQ(middle, "") << "cut inside a character";
}

TEST_F(Upload, AFileNameWithFormSyntaxArrivesIntact) {
    // ';' and ',' would start curl's part attributes or a file list, '"' and '\' its quoting.
    const fs::path file = dir_.path() / "a;type=text-html,b\"c\\d=e;filename=x.mp4";
    write_bytes(file, "the real file");
    auto answer = upload_recording(file.string(), base_url_ + "/api/upload");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // 13 is the length of "the real file", so the content came from this file and not from a path
    // formed out of a piece of its name.
    EXPECT_EQ(*answer, "上传成功: stored 13");
    EXPECT_EQ(part(0, "name"), "file");
    EXPECT_EQ(part(0, "content"), "the real file");
    // The name is compared up to the double quote, which covers the semicolon and the comma. The
    // characters after it are not checked here.
    EXPECT_NE(part(0, "filename").find("a;type=text-html,b"), std::string::npos)
        << part(0, "filename");
    EXPECT_FALSE(fs::exists(state_ / "part-1-name"));
}

// curl reads "-" as standard input where it expects a file name, so a relative path of that name
// has to be passed in another form.
TEST_F(Upload, AFileNamedDashIsSentAndNotStandardInput) {
    write_bytes(dir_.path() / "-", "dash file");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir_.path());
    auto answer = upload_recording("-", base_url_ + "/api/upload");
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // process inside a folder that is about to be removed.
    fs::current_path(old_cwd);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(part(0, "content"), "dash file");
}

TEST_F(Upload, OnlyOneHttpPostToTheGivenUrlComesOfIt) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    const fs::path leaked = dir_.path() / "leaked";

    // curl can read file: URLs, so the scheme has to be refused, and no content of the file may
    // show up in the error text.
    auto local_file = upload_recording(file.string(), "file:///etc/passwd");
    ASSERT_FALSE(local_file.has_value());
    EXPECT_EQ(local_file.error().rfind("上传失败: ", 0), 0u) << local_file.error();
    EXPECT_EQ(local_file.error().find("root:"), std::string::npos);

    // Text that looks like an option must be treated as a URL; read as an option it would create
    // the file checked below.
    auto option_like = upload_recording(file.string(), "--output=" + leaked.string());
    ASSERT_FALSE(option_like.has_value());
    EXPECT_EQ(option_like.error().rfind("上传失败: ", 0), 0u);
    EXPECT_FALSE(fs::exists(leaked));

    // A URL that goes to curl in a configuration file must not end its quoted value there.
    for (const std::string& breakout :
         {"/?\"\noutput = \"" + leaked.string(), "/?\\\"\noutput = \"" + leaked.string(),
          "/?\\\noutput = \"" + leaked.string() + "\"", "/?\"\r-o\"" + leaked.string()}) {
        (void)upload_recording(file.string(), base_url_ + breakout);
        EXPECT_FALSE(fs::exists(leaked)) << breakout;
    }
    // Taken here because the attempts above may have reached the server themselves.
    const int before_pattern = requests();

    // curl would expand [1-3] into three URLs and post three times. An increase of exactly one
    // shows that the brackets are sent literally.
    auto pattern = upload_recording(file.string(), base_url_ + "/n[1-3]");
    EXPECT_TRUE(pattern.has_value());
    EXPECT_EQ(requests(), before_pattern + 1);
}

TEST_F(Upload, CurlReadsNoConfigurationFile) {
    const fs::path home = dir_.path() / "home";
    fs::create_directories(home);
    const fs::path leaked = dir_.path() / "leaked";
    write_bytes(home / ".curlrc", "output = \"" + leaked.string() + "\"\n");
    // curl looks for .curlrc through both variables, so both point at the planted file. If it were
    // read, the response would go to the leaked file and the answer would lack "stored 5".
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
    // A free port has no listener, so the connection fails and no HTTP status exists to report.
    // Only the common failure prefix is checked.
    auto answer = upload_recording(
        file.string(), "http://127.0.0.1:" + std::to_string(test::free_tcp_port()) + "/api/upload");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().rfind("上传失败: ", 0), 0u) << answer.error();

    // A folder passes the file check; what curl makes of it is curl's affair.
    auto folder = upload_recording(dir_.path().string(), base_url_ + "/api/upload");
    EXPECT_TRUE(folder.has_value() || folder.error().rfind("文件不存在", 0) != 0);
    // Either outcome is accepted for a folder, but the server's count has to agree with it: one
    // request for a success, none for a failure.
    EXPECT_EQ(requests(), folder.has_value() ? 1 : 0);
}

TEST_F(Upload, CredentialsAndQueryReachTheServerButNotTheLogOrCommandLine) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    // A temporary folder of the test's own makes the final check meaningful: anything left in it
    // was left by the upload.
    const fs::path tmp = dir_.path() / "tmp";
    fs::create_directories(tmp);
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    // Must come before the upload, as it puts the recording wrapper on PATH.
    const fs::path argv = record_curl_arguments();
    const std::string host = base_url_.substr(std::string("http://").size());
    log::ScopedCapture cap;

    auto answer = upload_recording(file.string(), "http://user:secret@" + host + "/up?token=abc");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "上传成功: stored 5");
    // The server must get the real query and credentials, so the hiding below applies to what is
    // logged and not to what is sent.
    EXPECT_EQ(test::read_file_bytes(state_ / "requests"), "/up?token=abc\n");
    EXPECT_EQ(test::read_file_bytes(state_ / "authorization"), "Basic dXNlcjpzZWNyZXQ=");

    EXPECT_EQ(cap.messages("zelvio_lib::commands"),
              (std::vector<std::string>{
                  "直传录制文件: " + file.string() + " → http://***@" + host + "/up?***",
                  "直传响应: stored 5"}));
    // Messages of every log target are searched here, not just those of the commands, in case a
    // lower layer logs its command line.
    for (const std::string& line : cap.messages()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("abc"), std::string::npos) << line;
    }
    const std::string args = test::read_file_bytes(argv);
    EXPECT_EQ(args.find("secret"), std::string::npos) << args;
    EXPECT_EQ(args.find("abc"), std::string::npos) << args;
    // Owner read and write only, so other users of the machine cannot read the URL while the file
    // exists.
    EXPECT_EQ(test::read_file_bytes(fs::path(argv.string() + "-config-mode")), "600\n");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the file that held the URL is left behind";
}

TEST_F(Upload, EverySecretOfTheUrlIsHiddenInTheLogAndCommandLine) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    const fs::path argv = record_curl_arguments();
    const std::string h = base_url_.substr(std::string("http://").size());
    struct Case {
        std::string url, logged;
    };
    // Everything before the last '@' of the host part becomes "***@", and everything after '?'
    // becomes "***", even if it is empty. A fragment behind a query goes with it but stays visible
    // without one. An '@' in the path is left alone, as it does not mark user information.
    const Case cases[] = {
        {"http://user:secret@" + h + "/up?token=secret", "http://***@" + h + "/up?***"},
        {"http://secret@" + h + "/up", "http://***@" + h + "/up"},
        {"https://:secret@" + h, "https://***@" + h},
        // curl takes the user information up to the first '@'; the log hides up to the last.
        {"http://us@er:secret@" + h + "/up", "http://***@" + h + "/up"},
        // Without "scheme:/" curl guesses http://, and what looks like a scheme is the user.
        {"secret:secret@" + h + "/up", "***@" + h + "/up"},
        {"http://" + h + "/a@b?x=secret#frag", "http://" + h + "/a@b?***"},
        {"http://" + h + "/?", "http://" + h + "/?***"},
        {"http://" + h + "/plain#frag", "http://" + h + "/plain#frag"},
    };
    for (const Case& c : cases) {
        log::ScopedCapture cap;
        (void)upload_recording(file.string(), c.url);
        const auto messages = cap.messages("zelvio_lib::commands");
        // The first message is written before the outcome is known, so it can be checked although
        // some of these uploads cannot succeed, such as https against a plain HTTP server.
        ASSERT_FALSE(messages.empty()) << c.url;
        EXPECT_EQ(messages[0], "直传录制文件: " + file.string() + " → " + c.logged);
        // The wrapper overwrites this file on each start, so it holds the arguments of the current
        // case.
        const std::string args = test::read_file_bytes(argv);
        EXPECT_EQ(args.find("secret"), std::string::npos) << c.url << "\n" << args;
    }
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

    // The empty path is refused like a missing file, and its message simply ends after the colon
    // and blank.
    for (const std::string& missing : {(dir.path() / "无 此文件.mp4").string(), std::string()}) {
        auto answer = upload_recording(missing, "http://127.0.0.1:9/api/upload");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "文件不存在: " + missing);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "curl-ran"));
    // The file check comes before the line that announces an upload, so a refused file leaves no
    // trace in the log.
    EXPECT_TRUE(cap.lines().empty());
}

TEST(UploadWithoutServer, WithoutCurlTheStartFailureIsAnswered) {
    test::TempDir dir;
    // The file has to exist, or the earlier file check would answer in place of the failed start.
    write_bytes(dir.path() / "a.mp4", "video");
    // The folder on PATH does not exist, so looking up curl fails with "No such file or
    // directory". Nothing is sent to the URL.
    test::ScopedEnv path("PATH", (dir.path() / "no-bin").string());
    auto answer = upload_recording((dir.path() / "a.mp4").string(), "http://127.0.0.1:9/");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "curl 执行失败: No such file or directory");
}

}  // namespace
}  // namespace zelvio
