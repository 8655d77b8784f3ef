#include "gif/gif.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "encoder/file_names.h"
#include "encoder/output_commit.h"
#include "lib/logging.h"
#include "platform/process.h"
#include "platform/temp_dirs.h"

namespace zelvio {
namespace {

constexpr std::string_view kTarget = "zelvio_lib::gif";

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> command = {program};
    command.insert(command.end(), args.begin(), args.end());
    return decode_utf8_lenient(shell_quote(command));
}

}  // namespace

Result<void> run_shell_command(const std::string& program, const std::vector<std::string>& args) {
    auto run = run_process(program, args);
    if (!run.has_value()) {
        return Err{fmt::format("命令执行失败: {}", run.error())};
    }
    if (run->exit_status != 0) {
        log::warn(kTarget, "GIF 转换失败: {}", run->stderr_text);
        return Err{fmt::format("GIF 转换失败: {}", run->stderr_text)};
    }
    return {};
}

Result<std::string> export_gif(const std::string& input_path, const std::string& output_path,
                               uint32_t fps, uint32_t width) {
    // FFmpeg's fps filter at 0 ends "successfully" without a palette, and a scale width of 0
    // means the video's own width: neither gives what was asked.
    if (fps == 0 || width == 0) {
        return Err{"GIF 转换失败: 帧率和宽度必须大于 0"};
    }
    const std::string ffmpeg = find_program_in_path("ffmpeg").value_or("ffmpeg");

    // The user's own folder: in a shared /tmp another user could otherwise plant a link there
    // and have the palette written wherever it points.
    auto private_dir = private_temp_dir(small_temp_root(), "zelvio-gif-temp");
    if (!private_dir) {
        return Err{fmt::format("创建临时目录失败: {}", private_dir.error())};
    }
    const std::filesystem::path work_dir = *private_dir;
    const std::string palette = (work_dir / "palette.png").native();
    std::error_code ignored;
    // A palette left by an earlier export would stop FFmpeg, which never overwrites it.
    std::filesystem::remove_all(palette, ignored);

    const std::vector<std::string> palette_args = {
        "-i", ffmpeg_file_arg(input_path), "-vf",
        fmt::format("fps={},scale={}:-1:flags=lanczos,palettegen", fps, width),
        ffmpeg_file_arg(palette)};
    log::info(kTarget, "GIF 阶段1 - 调色板: {}", command_text(ffmpeg, palette_args));
    if (auto pass = run_shell_command(ffmpeg, palette_args); !pass.has_value()) {
        return Err{pass.error()};
    }

    // The GIF takes its name only once complete and on disk: a failed or killed run leaves
    // no half-written file under it.
    auto temporary = reserve_temporary_output(output_path);
    if (!temporary) {
        return Err{fmt::format("GIF 转换失败: {}", temporary.error())};
    }
    const std::vector<std::string> gif_args = {
        "-i", ffmpeg_file_arg(input_path), "-i", ffmpeg_file_arg(palette), "-lavfi",
        fmt::format(
            "fps={},scale={}:-1:flags=lanczos[x];[x][1:v]paletteuse=dither=bayer:bayer_scale=5",
            fps, width),
        "-loop", "0",
        // The temporary file is ours, made empty just now.
        "-y", "-f", "gif", ffmpeg_file_arg(temporary->native())};
    log::info(kTarget, "GIF 阶段2 - 合成: {}", command_text(ffmpeg, gif_args));
    if (auto pass = run_shell_command(ffmpeg, gif_args); !pass.has_value()) {
        discard_output(*temporary);
        return Err{pass.error()};
    }
    // A file already under the name is the user's and stays.
    if (auto committed = commit_output(*temporary, output_path, /*replace=*/false); !committed) {
        return Err{fmt::format("GIF 转换失败: {}", committed.error())};
    }

    std::filesystem::remove_all(work_dir, ignored);
    log::info(kTarget, "GIF 转换完成: {}", decode_utf8_lenient(output_path));
    return output_path;
}

}  // namespace zelvio
