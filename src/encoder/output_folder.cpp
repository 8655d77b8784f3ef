#include "encoder/output_folder.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "encoder/file_names.h"
#include "lib/path_check.h"
#include "platform/process.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

fs::path folder_of(const std::string& output_dir) {
    return output_dir.empty() ? fs::path(".") : fs::path(output_dir);
}

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

Result<void> check_output_folder(const std::string& output_dir) {
    // A stored setting can hold one too; the probe and FFmpeg would see another folder.
    if (auto clean = refuse_nul_path(output_dir); !clean) return clean;
    const fs::path folder = folder_of(output_dir);
    const std::string shown = decode_utf8_lenient(folder.native());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec) && !ec) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
        return Err{fmt::format("无法创建保存目录 {}: {}", shown, ec.message())};
    }

    // The same kind of file FFmpeg will write: a new one, created in the folder itself. A
    // folder that exists can still refuse it (read-only medium, no permission, a full disk).
    std::string probe = join_path_text(folder.native(), ".zelvio-probe-XXXXXX");
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        return Err{fmt::format("无法写入保存目录 {}: {}", shown, errno_text(errno))};
    }
    ::close(fd);
    if (::unlink(probe.c_str()) != 0) {
        return Err{fmt::format("无法写入保存目录 {}: {}", shown, errno_text(errno))};
    }
    return {};
}

std::vector<std::string> folder_entry_names(const std::string& output_dir) {
    std::vector<std::string> names;
    if (!refuse_nul_path(output_dir)) return names;
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(output_dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(it->path().filename().native());
    }
    return names;
}

}  // namespace zelvio
