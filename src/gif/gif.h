#pragma once

// Conversion of a recording into an animated GIF by two FFmpeg passes: a palette for the
// wanted rate and width, then the GIF drawn with that palette, Bayer-dithered, looping forever.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"

namespace zelvio {

// Converts `input_path` into the GIF `output_path` at `fps` frames per second and `width`
// pixels (height by the video's aspect ratio); answers `output_path` exactly as given.
// FFmpeg comes from PATH (else the bare name); the work folder "zelvio-gif-temp" in the
// temporary folder is made afresh and removed after a success. An existing output file is
// not overwritten (FFmpeg then fails).
// Errors: "GIF 转换失败: 帧率和宽度必须大于 0" for an fps or width of 0, "创建临时目录失败: {}",
// and those of run_shell_command. Blocks until both passes end; one export at a time.
Result<std::string> export_gif(const std::string& input_path, const std::string& output_path,
                               uint32_t fps, uint32_t width);

// Runs one pass: `program` with `args`, started directly (no shell), standard input empty.
// Errors: "命令执行失败: {}" when it cannot start; "GIF 转换失败: {}" with its standard error
// (also logged as a warning) when it ends with a status other than 0.
Result<void> run_shell_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace zelvio
