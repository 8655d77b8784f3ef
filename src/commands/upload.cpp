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

// A user name, a password or a query token in the URL is a secret. Anything that could be one
// ('@' anywhere, '?' anywhere) keeps the URL off curl's command line, which every local user
// can read in the process list.
bool may_hold_secret(const std::string& url) {
    return url.find_first_of("@?") != std::string::npos;
}

// The URL for the log: the user information and everything after '?' become "***". The
// authority is found the way curl finds it, erring towards hiding more: after "scheme:" and
// its slashes when a slash follows the colon (else curl guesses http:// and the whole start is
// the authority), up to '/', '?' or '#'; the user information runs to its last '@'.
std::string url_for_log(const std::string& url) {
    constexpr std::string_view kSchemeChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
    size_t start = 0;
    const size_t colon = url.find_first_not_of(kSchemeChars);
    if (colon != std::string::npos && colon > 0 && url.compare(colon, 2, ":/") == 0) {
        start = std::min(url.find_first_not_of('/', colon + 1), url.size());
    }
    const size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
    std::string shown = url.substr(0, start);
    size_t rest = start;
    const size_t at = url.find_last_of('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at != std::string::npos && at >= start && at < authority_end) {
        shown += "***@";
        rest = at + 1;
    }
    const size_t query = url.find('?', rest);
    if (query == std::string::npos) {
        shown.append(url, rest);
    } else {
        shown.append(url, rest, query + 1 - rest);
        shown += "***";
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

// The file goes in as a quoted form file name and the URL only as the URL (on the command
// line or in a configuration file of ours), restricted to http and https; curl reads no
// configuration file of its own ("-q" must come first) and expands no URL patterns, so nothing
// but one POST of that file can come of the two texts. An HTTP status of 400 or more fails
// curl while it still hands over the body, and the status follows the body on a line of its
// own.
std::vector<std::string> curl_args(const std::string& file_path, const std::string& url_option,
                                   const std::string& url_value) {
    return {"-q",          "-s",
            "-X",          "POST",
            "-F",          form_file_part(file_path),
            "--proto",     "=http,https",
            "--globoff",   "--fail-with-body",
            "--write-out", "\n%{http_code}",
            url_option,    url_value};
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

}  // namespace

Result<std::string> upload_recording(std::string file_path, std::string server_url) {
    std::error_code ec;
    const auto status = std::filesystem::status(file_path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return Err{fmt::format("文件不存在: {}", file_path)};
    }
    log::info(kTarget, "直传录制文件: {} → {}", file_path, url_for_log(server_url));

    PrivateConfigFile config;
    std::vector<std::string> args;
    if (may_hold_secret(server_url)) {
        if (auto failure = config.create(config_url_line(server_url))) {
            return Err{fmt::format("上传失败: {}", *failure)};
        }
        args = curl_args(file_path, "--config", config.path());
    } else {
        args = curl_args(file_path, "--url", server_url);
    }

    auto run = run_process("curl", args);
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
        return Err{fmt::format("上传失败: {}", run->stderr_text)};
    }
    log::info(kTarget, "直传响应: {}", answer.body);
    return fmt::format("上传成功: {}", answer.body);
}

}  // namespace zelvio
