#include "commands/upload.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "lib/logging.h"
#include "platform/process.h"

namespace zelvio {
namespace {

constexpr std::string_view kTarget = "zelvio_lib::commands";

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

// The file goes in as a quoted form file name and the URL only as the URL, restricted to
// http and https; curl reads no configuration file ("-q" must come first) and expands no URL
// patterns, so nothing but one POST of that file can come of the two texts.
std::vector<std::string> curl_args(const std::string& file_path, const std::string& server_url) {
    return {"-q",      "-s",          "-X",        "POST",  "-F",      form_file_part(file_path),
            "--proto", "=http,https", "--globoff", "--url", server_url};
}

}  // namespace

Result<std::string> upload_recording(std::string file_path, std::string server_url) {
    std::error_code ec;
    const auto status = std::filesystem::status(file_path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return Err{fmt::format("文件不存在: {}", file_path)};
    }
    log::info(kTarget, "直传录制文件: {} → {}", file_path, server_url);

    auto run = run_process("curl", curl_args(file_path, server_url));
    if (!run.has_value()) {
        return Err{fmt::format("curl 执行失败: {}", run.error())};
    }
    if (run->exit_status != 0) {
        return Err{fmt::format("上传失败: {}", run->stderr_text)};
    }
    log::info(kTarget, "直传响应: {}", run->stdout_text);
    return fmt::format("上传成功: {}", run->stdout_text);
}

}  // namespace zelvio
