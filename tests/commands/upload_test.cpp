// The upload command with the real curl against a loopback HTTP server started here.

#include "commands/upload.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "lib/logging.h"
#include "lib/path_check.h"
#include "platform/process.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

// Files are posted by upload_recording through curl, and the checks look at the answer, at the log
// and at what the server received. The Upload fixture starts a Python server that leaves its port,
// the request lines and the parts of the form as files in state_, where the tests read them back.
// SilentListener takes that server's place when the other end must stay mute, and the last tests
// run without any server. Environment variables steer the rest: PATH chooses which curl is found,
// and ZELVIO_UPLOAD_TEST_LIMIT_SECS shortens the waits.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes run 7, 138, 13 and so on. As 131 is odd, every stretch of 256 bytes holds each byte
// value once, including NUL, CR and LF, so a transfer that treats the file as text would show.
std::string some_binary(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    }
    return bytes;
}

class Upload : public testing::Test {
  protected:
    // A failed ASSERT in here skips the test body, but TearDown still runs.
    void SetUp() override {
        fs::create_directories(state_);
        pid_ = test::spawn_background({"python3", ZELVIO_UPLOAD_SERVER, state_.string()},
                                      dir_.path() / "server.log");
        ASSERT_GT(pid_, 0);
        // Wait for the server to say where it listens; it writes the file atomically.
        for (int i = 0; i < 200 && !fs::exists(state_ / "port"); ++i) {
            // At most 200 waits of 50 ms, so a server that never comes up fails the test after
            // about ten seconds, with its log in the message.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(state_ / "port"))
            << test::read_file_bytes(dir_.path() / "server.log");
        // The content of the port file goes into the URL as it stands, so the server must write
        // the bare number without a newline.
        base_url_ = "http://127.0.0.1:" + test::read_file_bytes(state_ / "port");
    }
    void TearDown() override {
        // pid_ keeps its initial -1 when the server was never started, and then there is nothing
        // to stop.
        if (pid_ > 0) {
            test::stop_process(pid_);
        }
    }

    // The server's file holds one line for each request, so the newlines are the count.
    int requests() const {
        const std::string log = test::read_file_bytes(state_ / "requests");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    // Parts are numbered from 0 in file names such as part-0-filename; a part-1 file would mean
    // that the form had a second part.
    std::string part(int index, const std::string& what) const {
        return test::read_file_bytes(state_ / ("part-" + std::to_string(index) + "-" + what));
    }

    // Puts a curl first on PATH that writes its arguments, one a line, to the file answered
    // (and the mode of the file after "--config" beside it), then runs the real curl.
    fs::path record_curl_arguments() {
        // Looked up before PATH changes. Afterwards the search would find the script written
        // below, which would then run itself without end.
        const auto real_curl = find_program_in_path("curl");
        EXPECT_TRUE(real_curl.has_value());
        const fs::path bin = dir_.path() / "recording-bin";
        const fs::path argv = dir_.path() / "curl-argv";
        fs::create_directories(bin);
        // The mode of the configuration file is taken before curl runs, since the file is gone
        // once the upload is over. The closing exec puts the real curl in the script's place, so
        // its output and exit status reach the caller unchanged.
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
        // Without the execute permission the search along PATH would pass over the script.
        fs::permissions(bin / "curl", fs::perms::owner_all);
        // The old PATH stays behind the new folder because the script itself needs stat. The
        // change is held in a member so that it outlasts this function.
        path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
        return argv;
    }

    test::TempDir dir_;
    std::optional<test::ScopedEnv> path_;
    // Initialised from dir_, which therefore has to be declared above it.
    fs::path state_ = dir_.path() / "server";
    pid_t pid_ = -1;
    std::string base_url_;
};

TEST_F(Upload, PostsTheFileAsThePartNamedFile) {
    // The space and the characters outside ASCII must arrive unchanged in the part's file name.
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
    // Compared inside EXPECT_TRUE so that a failure does not print 300000 binary bytes.
    EXPECT_TRUE(part(0, "content") == content);
    EXPECT_FALSE(fs::exists(state_ / "part-1-name"));
    // The log shows the server's origin without the path /api/upload.
    EXPECT_EQ(cap.messages("zelvio_lib::commands"),
              (std::vector<std::string>{"直传录制文件: " + file.string() + " → " + base_url_,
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
    // Statuses from 400 up are failures, and the colon before the body is left out when the body
    // is empty. A 302 counts as success with its own body, so the redirect is not followed. In the
    // last row \xEF\xBF\xBD is U+FFFD, the replacement character, once for each of two bytes that
    // could not be kept.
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
        // The message reads the side that was not expected, which is the one that exists whenever
        // this assertion fails.
        ASSERT_EQ(answer.has_value(), c.ok) << c.path << ": " << (c.ok ? answer.error() : *answer);
        EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer);
        // A refusal is no response: only the upload itself is logged.
        std::vector<std::string> logged{"直传录制文件: " + file.string() + " → " + base_url_};
        if (c.ok) {
            // The body is recovered from the wanted answer by dropping its prefix; an empty body
            // still gets its log line.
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
    const std::string prefix = "上传失败: HTTP 500: 错";
    const std::string ellipsis = "…";
    const std::string& text = answer.error();
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // There must be more than the prefix and the ellipsis, which also keeps the length computed
    // for middle from wrapping below zero.
    ASSERT_GT(text.size(), prefix.size() + ellipsis.size());
    EXPECT_LT(text.size(), 2000u) << "the whole page of 6000 bytes";
    EXPECT_EQ(text.substr(text.size() - ellipsis.size()), ellipsis);
    std::string middle = text.substr(prefix.size(), text.size() - prefix.size() - ellipsis.size());
    // Whole characters of three bytes are taken off the front. If the cut had fallen inside one, a
    // byte or two would remain.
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
    // 13 is the length of "the real file", so the content came from this file and not from another
    // named by the syntax.
    EXPECT_EQ(*answer, "上传成功: stored 13");
    EXPECT_EQ(part(0, "name"), "file");
    EXPECT_EQ(part(0, "content"), "the real file");
    // The comparison stops before the double quote, because how that character is written in the
    // header is up to curl's escaping.
    EXPECT_NE(part(0, "filename").find("a;type=text-html,b"), std::string::npos)
        << part(0, "filename");
    EXPECT_FALSE(fs::exists(state_ / "part-1-name"));
}

TEST_F(Upload, AFileNamedDashIsSentAndNotStandardInput) {
    // In curl's form syntax a file called "-" means standard input, so the upload would wait for
    // input or send the wrong content.
    write_bytes(dir_.path() / "-", "dash file");
    const fs::path old_cwd = fs::current_path();
    // The name has to be passed as a bare "-", which works only from inside its folder.
    fs::current_path(dir_.path());
    auto answer = upload_recording("-", base_url_ + "/api/upload");
    // Put back before the assertion, which would otherwise leave the test early with the working
    // directory in a folder about to be removed.
    fs::current_path(old_cwd);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(part(0, "content"), "dash file");
}

TEST_F(Upload, OnlyOneHttpPostToTheGivenUrlComesOfIt) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    const fs::path leaked = dir_.path() / "leaked";

    // curl can read file: URLs too, so the scheme has to be restricted. The error must not carry
    // the content of the file either.
    auto local_file = upload_recording(file.string(), "file:///etc/passwd");
    ASSERT_FALSE(local_file.has_value());
    EXPECT_EQ(local_file.error().rfind("上传失败: ", 0), 0u) << local_file.error();
    EXPECT_EQ(local_file.error().find("root:"), std::string::npos);

    // As a plain argument this text would be taken for curl's option to write its output to a
    // file.
    auto option_like = upload_recording(file.string(), "--output=" + leaked.string());
    ASSERT_FALSE(option_like.has_value());
    EXPECT_EQ(option_like.error().rfind("上传失败: ", 0), 0u);
    EXPECT_FALSE(fs::exists(leaked));

    // A URL that goes to curl in a configuration file must not end its quoted value there.
    for (const std::string& breakout :
         {"/?\"\noutput = \"" + leaked.string(), "/?\\\"\noutput = \"" + leaked.string(),
          "/?\\\noutput = \"" + leaked.string() + "\"", "/?\"\r-o\"" + leaked.string()}) {
        (void)upload_recording(file.string(), base_url_ + breakout);
        // The answers are ignored, since curl may accept or refuse such URLs; what counts is that
        // no output option took effect.
        EXPECT_FALSE(fs::exists(leaked)) << breakout;
    }
    // Counted only now, because some of the uploads in the loop may have reached the server.
    const int before_pattern = requests();

    // curl would expand [1-3] into three URLs and so three requests. Exactly one more is wanted,
    // with the brackets taken literally.
    auto pattern = upload_recording(file.string(), base_url_ + "/n[1-3]");
    EXPECT_TRUE(pattern.has_value());
    EXPECT_EQ(requests(), before_pattern + 1);
}

TEST_F(Upload, CurlReadsNoConfigurationFile) {
    const fs::path home = dir_.path() / "home";
    fs::create_directories(home);
    const fs::path leaked = dir_.path() / "leaked";
    // If curl read this file, the response would go to leaked instead of into the answer.
    write_bytes(home / ".curlrc", "output = \"" + leaked.string() + "\"\n");
    // curl looks in CURL_HOME as well as HOME, so both point at the prepared folder.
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
    // The port was free a moment ago, so the connection should be refused.
    auto answer = upload_recording(
        file.string(), "http://127.0.0.1:" + std::to_string(test::free_tcp_port()) + "/api/upload");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().rfind("上传失败: ", 0), 0u) << answer.error();

    // A folder passes the file check; what curl makes of it is curl's affair.
    auto folder = upload_recording(dir_.path().string(), base_url_ + "/api/upload");
    // Either outcome is accepted, as long as the folder is not reported as a missing file. The
    // request count below then has to agree with the outcome.
    EXPECT_TRUE(folder.has_value() || folder.error().rfind("文件不存在", 0) != 0);
    EXPECT_EQ(requests(), folder.has_value() ? 1 : 0);
}

TEST_F(Upload, CredentialsPathAndQueryReachTheServerButNotTheLogOrCommandLine) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    const fs::path tmp = dir_.path() / "tmp";
    fs::create_directories(tmp);
    // A temporary folder for this test alone, so that the check for emptiness at the end sees only
    // what the upload left there.
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const fs::path argv = record_curl_arguments();
    const std::string host = base_url_.substr(std::string("http://").size());
    log::ScopedCapture cap;

    auto answer =
        upload_recording(file.string(), "http://user:secret@" + host + "/upload/t0ken?token=abc");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "上传成功: stored 5");
    // The path and query arrive whole, but the user information is not part of the request line;
    // it comes as the Authorization header checked next.
    EXPECT_EQ(test::read_file_bytes(state_ / "requests"), "/upload/t0ken?token=abc\n");
    EXPECT_EQ(test::read_file_bytes(state_ / "authorization"), "Basic dXNlcjpzZWNyZXQ=");

    EXPECT_EQ(cap.messages("zelvio_lib::commands"),
              (std::vector<std::string>{"直传录制文件: " + file.string() + " → http://" + host,
                                        "直传响应: stored 5"}));
    const std::string args = test::read_file_bytes(argv);
    // Each piece of the URL that could give access is searched for in every captured log line and
    // in curl's recorded arguments.
    for (const char* secret : {"secret", "t0ken", "abc", "/upload"}) {
        for (const std::string& line : cap.messages()) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
        EXPECT_EQ(args.find(secret), std::string::npos) << args;
    }
    // Mode 600 lets only the owner read the file that holds the URL and its credentials.
    EXPECT_EQ(test::read_file_bytes(fs::path(argv.string() + "-config-mode")), "600\n");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the file that held the URL is left behind";
}

TEST_F(Upload, OnlyTheOriginOfTheUrlIsLoggedAndNoPartOfItIsOnTheCommandLine) {
    const fs::path file = dir_.path() / "a.mp4";
    write_bytes(file, "video");
    const fs::path argv = record_curl_arguments();
    const std::string h = base_url_.substr(std::string("http://").size());
    struct Case {
        std::string url, logged;
    };
    // The logged origin keeps the scheme as it was typed, the port and the brackets of an IPv6
    // address. It ends at the first '/', '?' or '#' after the host, and a line break inside it
    // shows as '?', so a URL cannot start a log line of its own.
    const Case cases[] = {
        {"http://user:secret@" + h + "/up?token=secret", "http://" + h},
        {"http://secret@" + h + "/up", "http://" + h},
        {"https://:secret@" + h, "https://" + h},
        // curl takes the user information up to the first '@'; the log hides up to the last.
        {"http://us@er:secret@" + h + "/up", "http://" + h},
        // Without "scheme:/" curl guesses http://, and what looks like a scheme is the user.
        {"secret:secret@" + h + "/up", "http://" + h},
        {"http://" + h + "/a@b?x=secret#frag", "http://" + h},
        {"http://" + h + "/upload/secret", "http://" + h},
        {"http://" + h + "/secret/secret.mp4#secret", "http://" + h},
        {"http://" + h + "#secret", "http://" + h},
        {"http://[::1]:1/upload/secret", "http://[::1]:1"},
        {"HTTPS://127.0.0.1:1/upload/secret", "HTTPS://127.0.0.1:1"},
        {"http://" + h + "\n/secret", "http://" + h + "?"},
    };
    for (const Case& c : cases) {
        log::ScopedCapture cap;
        (void)upload_recording(file.string(), c.url);
        // Only the first message is compared exactly, as some of these uploads succeed and log a
        // response while others fail.
        const auto messages = cap.messages("zelvio_lib::commands");
        ASSERT_FALSE(messages.empty()) << c.url;
        EXPECT_EQ(messages[0], "直传录制文件: " + file.string() + " → " + c.logged);
        for (const std::string& line : cap.messages()) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << c.url << "\n" << line;
        }
        const std::string args = test::read_file_bytes(argv);
        EXPECT_EQ(args.find("secret"), std::string::npos) << c.url << "\n" << args;
        // Not even the host and port may appear among the arguments.
        EXPECT_EQ(args.find(h), std::string::npos) << c.url << "\n" << args;
    }
}

// A loopback port that nobody serves: its socket listens and never accepts. The system takes
// up to `backlog` + 1 connections on its own and drops every handshake beyond them.
class SilentListener {
  public:
    explicit SilentListener(int backlog) : backlog_(backlog) {
        // The port in address_ is still 0 here, so bind picks a free one, and getsockname writes
        // it back for url() and fill_queue() to use. A failure is reported with ADD_FAILURE, since
        // ASSERT cannot be used in a constructor.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address_;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), size) != 0 ||
            ::listen(fd_, backlog) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &size) != 0) {
            ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
        }
    }
    ~SilentListener() {
        for (int fd : queued_) ::close(fd);
        ::close(fd_);
    }
    // Takes every place of the queue, so that a further connection never stands.
    void fill_queue() {
        // The loop runs backlog_ + 1 times, so a backlog of 2 takes three connections. They
        // succeed without any accept, because the kernel completes the handshake by itself, and
        // they stay open in queued_ until destruction to keep the places taken.
        for (int i = 0; i <= backlog_; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0);
            queued_.push_back(fd);
        }
    }
    std::string url(const std::string& path) const {
        // sin_port is kept in network byte order and must be converted before it is printed.
        return "http://127.0.0.1:" + std::to_string(ntohs(address_.sin_port)) + path;
    }

  private:
    int backlog_;
    int fd_ = -1;
    sockaddr_in address_{};
    std::vector<int> queued_;
};

TEST(UploadToADeadServer, EndsWithCurlsReason) {
    test::TempDir dir;
    const fs::path file = dir.path() / "a.mp4";
    write_bytes(file, some_binary(100000));
    // Both waits at one second, so the test does not sit through the shipped ones.
    test::ScopedEnv limit("ZELVIO_UPLOAD_TEST_LIMIT_SECS", "1");
    struct Case {
        const char* what;
        bool full_queue;
    };
    for (const Case& c : {Case{"the connection never stands", true},
                          Case{"the connection stands and nothing answers", false}}) {
        // A new listener for each case, so the second starts with an empty queue: there curl
        // connects and then waits for an answer that never comes.
        SilentListener server(2);
        if (c.full_queue) server.fill_queue();
        auto answer = upload_recording(file.string(), server.url("/upload/t0ken"));
        ASSERT_FALSE(answer.has_value()) << c.what << ": " << *answer;
        // 28 is curl's exit code for a timeout, and it covers both the connection that is never
        // made and the transfer that stalls.
        EXPECT_EQ(answer.error().rfind("上传失败: curl: (28) ", 0), 0u)
            << c.what << ": " << answer.error();
        EXPECT_EQ(answer.error().find("t0ken"), std::string::npos) << answer.error();
        // curl ends its error line with a newline, which must not end up in the answer.
        EXPECT_NE(answer.error().back(), '\n');
    }
}

TEST_F(Upload, ASlowUploadThatKeepsMovingIsNotCutShort) {
    // The server takes some seconds for the file, far longer than both waits are allowed.
    test::ScopedEnv limit("ZELVIO_UPLOAD_TEST_LIMIT_SECS", "1");
    const fs::path file = dir_.path() / "a.mp4";
    const std::string content = some_binary(900000);
    write_bytes(file, content);
    auto answer = upload_recording(file.string(), base_url_ + "/slow");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "上传成功: stored 900000");
    EXPECT_TRUE(part(0, "content") == content);
}

TEST(UploadWithoutServer, AMissingFileOrANulInThePathIsRefusedWithoutStartingCurl) {
    test::TempDir dir;
    // A curl that leaves a mark when it is started.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    write_bytes(bin / "curl", "#!/bin/sh\ntouch '" + (dir.path() / "curl-ran").string() + "'\n");
    fs::permissions(bin / "curl", fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.string());
    log::ScopedCapture cap;

    // A NUL byte ends the path for the system and not for a check: refused before any use,
    // even when the part before it names a file that is there.
    write_bytes(dir.path() / "there.mp4", "video");
    const std::string there = (dir.path() / "there.mp4").string();
    const std::string missing = (dir.path() / "无 此文件.mp4").string();
    struct Case {
        std::string path, answer;
    };
    // The empty path counts as a missing file. The three paths with a NUL get the NUL refusal,
    // though one of them would name an existing file if cut there, so that check comes before the
    // one for existence.
    for (const Case& c : {Case{missing, "文件不存在: " + missing}, Case{"", "文件不存在: "},
                          Case{there + std::string(1, '\0'), std::string(kNulPathError)},
                          Case{there + std::string(1, '\0') + ".mp4", std::string(kNulPathError)},
                          Case{std::string(1, '\0'), std::string(kNulPathError)}}) {
        auto answer = upload_recording(c.path, "http://127.0.0.1:9/api/upload");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.answer);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "curl-ran"));
    // These refusals come before the first log line, so not even the path is recorded.
    EXPECT_TRUE(cap.lines().empty());
}

TEST(UploadWithoutServer, WithoutCurlTheStartFailureIsAnswered) {
    test::TempDir dir;
    // The file has to exist, or the upload would be refused before it tried to start curl.
    write_bytes(dir.path() / "a.mp4", "video");
    test::ScopedEnv path("PATH", (dir.path() / "no-bin").string());
    auto answer = upload_recording((dir.path() / "a.mp4").string(), "http://127.0.0.1:9/");
    ASSERT_FALSE(answer.has_value());
    // The reason is the system's text for ENOENT, as PATH names only a folder that does not exist.
    // The prefix differs from that of a failed upload, since curl never ran.
    EXPECT_EQ(answer.error(), "curl 执行失败: No such file or directory");
}

}  // namespace
}  // namespace zelvio
