#include "commands/upload.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "lib/logging.h"
#include "lib/path_check.h"
#include "lib/write_all.h"
#include "platform/process.h"

namespace zelvio {
namespace {

constexpr std::string_view kTarget = "zelvio_lib::commands";

// Error pages can be whole HTML documents; an alert shows the start of one.
constexpr size_t kMaxErrorBodyChars = 300;

// The form value `file=@"<path>"`: within curl's quotes ';', ',' and '=' are plain name
// characters, and '"' and '\' are escaped with a backslash.
std::string form_file_part(const std::string& file_path) {
    // curl reads standard input for the name "-", quoted or not.
    const std::string path = file_path == "-" ? "./-" : file_path;
    std::string part = "file=@\"";
    for (char c : path) {
        if (c == '"' || c == '\\') {
            part += '\\';
        }
        part += c;
    }
    part += '"';
    return part;
}

// The URL for the log: its scheme, host and port only. Anything else can be a secret (a user
// name, a password, a token in the path or the query), and the log is no place for one. The
// authority is found the way curl finds it: after "scheme:" and its slashes when a slash
// follows the colon (else curl guesses http:// and the whole start is the authority), up to
// '/', '?' or '#'; the user information runs to its last '@', erring towards hiding more.
std::string url_origin_for_log(const std::string& url) {
    constexpr std::string_view kSchemeChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
    std::string scheme = "http";
    size_t start = 0;
    const size_t colon = url.find_first_not_of(kSchemeChars);
    if (colon != std::string::npos && colon > 0 && url.compare(colon, 2, ":/") == 0) {
        scheme = url.substr(0, colon);
        start = std::min(url.find_first_not_of('/', colon + 1), url.size());
    }
    const size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
    std::string_view authority(url.data() + start, authority_end - start);
    if (const size_t at = authority.find_last_of('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string shown = scheme + "://";
    for (char c : authority) {
        // The log is one line per event.
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
    return shown;
}

// `url = "<url>"` for a curl configuration file: one line, with curl's quoted-string escapes.
std::string config_url_line(const std::string& url) {
    std::string line = "url = \"";
    for (char c : url) {
        switch (c) {
            case '"':
                line += "\\\"";
                break;
            case '\\':
                line += "\\\\";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\t':
                line += "\\t";
                break;
            case '\v':
                line += "\\v";
                break;
            default:
                line += c;
        }
    }
    line += "\"\n";
    return line;
}

// A file readable by this user only that holds curl's configuration; removed when it goes.
class PrivateConfigFile {
  public:
    PrivateConfigFile() = default;
    PrivateConfigFile(const PrivateConfigFile&) = delete;
    PrivateConfigFile& operator=(const PrivateConfigFile&) = delete;
    ~PrivateConfigFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    // Creates the file with `text`; the system's description on failure.
    std::optional<std::string> create(const std::string& text) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
        if (ec) {
            return ec.message();
        }
        std::string name = (folder / "zelvio-upload-XXXXXX").string();
        // mkostemp creates the file with mode 0600, so no other user can read the secret.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            return std::system_category().message(errno);
        }
        path_ = name;
        int error_number = write_all(fd, text.data(), text.size());
        if (::close(fd) != 0 && error_number == 0) {
            error_number = errno;
        }
        if (error_number != 0) {
            return std::system_category().message(error_number);
        }
        return std::nullopt;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// How long curl may wait for the server before the upload fails: a connection must stand
// within kConnectSecs, and a transfer that moves less than kLowSpeedBytes a second for
// kLowSpeedSecs is given up. The command holds the main thread while curl runs, so a server
// that never answers must not hold it forever; a slow upload that still moves goes on, however
// long the file takes. curl averages the speed over its last few seconds, so a dead server is
// given up a few seconds after kLowSpeedSecs.
constexpr int kConnectSecs = 30;
constexpr int kLowSpeedBytes = 1;
constexpr int kLowSpeedSecs = 60;

struct WaitLimits {
    int connect_secs = kConnectSecs;
    int low_speed_secs = kLowSpeedSecs;
};

// ZELVIO_UPLOAD_TEST_LIMIT_SECS (whole seconds) shortens both waits so that tests need not sit
// through them; it never lengthens them.
WaitLimits wait_limits() {
    WaitLimits limits;
    const char* text = std::getenv("ZELVIO_UPLOAD_TEST_LIMIT_SECS");
    if (text == nullptr) {
        return limits;
    }
    char* end = nullptr;
    errno = 0;
    const long secs = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || secs < 1) {
        return limits;
    }
    limits.connect_secs = static_cast<int>(std::min<long>(secs, kConnectSecs));
    limits.low_speed_secs = static_cast<int>(std::min<long>(secs, kLowSpeedSecs));
    return limits;
}

// The file goes in as a quoted form file name and the URL only through the configuration file
// of ours, never on the command line, which every local user can read in the process list;
// only http and https are allowed, curl reads no configuration file of its own ("-q" must come
// first) and expands no URL patterns, so nothing but one POST of that file can come of the two
// texts. "-S" keeps curl's reason for a failure on its standard error. An HTTP status of 400 or
// more fails curl while it still hands over the body, and the status follows the body on a
// line of its own.
std::vector<std::string> curl_args(const std::string& file_path, const std::string& config_path,
                                   const WaitLimits& limits) {
    return {"-q",
            "-s",
            "-S",
            "-X",
            "POST",
            "-F",
            form_file_part(file_path),
            "--proto",
            "=http,https",
            "--globoff",
            "--fail-with-body",
            "--connect-timeout",
            std::to_string(limits.connect_secs),
            "--speed-limit",
            std::to_string(kLowSpeedBytes),
            "--speed-time",
            std::to_string(limits.low_speed_secs),
            "--write-out",
            "\n%{http_code}",
            "--config",
            config_path};
}

struct HttpAnswer {
    std::string body;
    int status = 0;  // 0 when no HTTP answer came
};

// Splits curl's standard output into the body and the status that --write-out put after it.
HttpAnswer split_answer(const std::string& out) {
    const size_t newline = out.rfind('\n');
    if (newline == std::string::npos) {
        return {out, 0};
    }
    const std::string code = out.substr(newline + 1);
    if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string::npos) {
        return {out, 0};
    }
    return {out.substr(0, newline), std::stoi(code)};
}

// The body of a refusal for an alert: without surrounding white space and at most
// kMaxErrorBodyChars characters, cut on a character boundary (the text is valid UTF-8).
std::string body_for_alert(const std::string& body) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const size_t first = body.find_first_not_of(kSpace);
    if (first == std::string::npos) {
        return {};
    }
    const std::string trimmed = body.substr(first, body.find_last_not_of(kSpace) + 1 - first);
    size_t chars = 0;
    for (size_t i = 0; i < trimmed.size(); ++i) {
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) != 0x80 &&
            chars++ == kMaxErrorBodyChars) {
            return trimmed.substr(0, i) + "…";
        }
    }
    return trimmed;
}

// curl's reason for a failure, without the line feed that ends it.
std::string failure_reason(const std::string& stderr_text) {
    const size_t end = stderr_text.find_last_not_of("\r\n");
    return end == std::string::npos ? std::string() : stderr_text.substr(0, end + 1);
}

}  // namespace

Result<std::string> upload_recording(std::string file_path, std::string server_url) {
    if (auto refused = refuse_nul_path(file_path); !refused) {
        return Err{refused.error()};
    }
    std::error_code ec;
    const auto status = std::filesystem::status(file_path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return Err{fmt::format("文件不存在: {}", file_path)};
    }
    log::info(kTarget, "直传录制文件: {} → {}", file_path, url_origin_for_log(server_url));

    PrivateConfigFile config;
    if (auto failure = config.create(config_url_line(server_url))) {
        return Err{fmt::format("上传失败: {}", *failure)};
    }
    auto run = run_process("curl", curl_args(file_path, config.path(), wait_limits()));
    if (!run.has_value()) {
        return Err{fmt::format("curl 执行失败: {}", run.error())};
    }
    const HttpAnswer answer = split_answer(run->stdout_text);
    if (answer.status >= 400) {
        const std::string body = body_for_alert(answer.body);
        return Err{body.empty() ? fmt::format("上传失败: HTTP {}", answer.status)
                                : fmt::format("上传失败: HTTP {}: {}", answer.status, body)};
    }
    if (run->exit_status != 0) {
        return Err{fmt::format("上传失败: {}", failure_reason(run->stderr_text))};
    }
    log::info(kTarget, "直传响应: {}", answer.body);
    return fmt::format("上传成功: {}", answer.body);
}

}  // namespace zelvio
