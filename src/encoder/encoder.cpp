#include "encoder/encoder.h"

#include <fmt/format.h>

#include <sstream>
#include <system_error>
#include <vector>

#include "encoder/file_names.h"
#include "encoder/output_commit.h"
#include "encoder/output_folder.h"
#include "lib/logging.h"
#include "platform/process.h"

namespace zelvio {
namespace {

constexpr std::string_view kTarget = "zelvio_lib::encoder";
constexpr std::string_view kEvenSizeFilter = "crop=trunc(iw/2)*2:trunc(ih/2)*2";

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// Seconds as FFmpeg's time syntax, to the microsecond.
std::string seconds_arg(double seconds) { return fmt::format("{:.6f}", seconds); }

}  // namespace

Encoder::Encoder(Encoder&& other) noexcept
    : frames_dir(std::move(other.frames_dir)),
      output_dir(std::move(other.output_dir)),
      ffmpeg_path(std::move(other.ffmpeg_path)),
      codec_args(std::move(other.codec_args)),
      base_name(std::move(other.base_name)),
      fps(other.fps),
      segment_index(other.segment_index.load()) {}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
    frames_dir = std::move(other.frames_dir);
    output_dir = std::move(other.output_dir);
    ffmpeg_path = std::move(other.ffmpeg_path);
    codec_args = std::move(other.codec_args);
    base_name = std::move(other.base_name);
    fps = other.fps;
    segment_index.store(other.segment_index.load());
    return *this;
}

Result<Encoder> create_encoder(const std::filesystem::path& frames_dir,
                               const std::string& output_dir, const std::string& codec,
                               uint32_t fps) {
    std::error_code ec;
    std::filesystem::create_directories(frames_dir, ec);
    if (ec) {
        return Err{fmt::format("创建帧目录失败: {}", ec.message())};
    }
    // An output folder that cannot be made shows up as FFmpeg's error at the first encode.
    std::error_code ignored;
    std::filesystem::create_directories(output_dir, ignored);

    Encoder encoder;
    encoder.frames_dir = frames_dir;
    encoder.output_dir = output_dir;
    // A name that another recording's files already use (two starts within one second, or a
    // file kept from earlier) gets a number, as FFmpeg would write over them.
    encoder.base_name = unused_base_name(recording_base_name(std::chrono::system_clock::now()),
                                         folder_entry_names(output_dir));
    encoder.ffmpeg_path = find_ffmpeg().value_or("ffmpeg");
    encoder.codec_args = codec_args_for(codec);
    encoder.fps = fps;
    log::info(kTarget, "编码器初始化: frames={}, output_dir={}", path_text(frames_dir),
              decode_utf8_lenient(output_dir));
    return encoder;
}

uint32_t take_segment_number(Encoder& encoder) { return encoder.segment_index.fetch_add(1); }

namespace {

// The output of one FFmpeg run: written under a temporary name, renamed once complete.
Result<std::filesystem::path> run_to_file(const std::string& ffmpeg, std::vector<std::string> args,
                                          const std::filesystem::path& final_path,
                                          std::string_view command_line_prefix,
                                          std::string_view failure_log,
                                          std::string_view failure_error) {
    auto temporary = reserve_temporary_output(final_path);
    if (!temporary) {
        log::warn(kTarget, "{}{}", failure_log, temporary.error());
        return Err{fmt::format("{}{}", failure_error, temporary.error())};
    }
    // The temporary name tells FFmpeg nothing of the format.
    args.insert(args.end(), {"-f", "mp4", ffmpeg_file_arg(temporary->native())});

    std::vector<std::string> command = {ffmpeg};
    command.insert(command.end(), args.begin(), args.end());
    log::info(kTarget, "{}{}", command_line_prefix, decode_utf8_lenient(shell_quote(command)));

    auto run = run_process(ffmpeg, args);
    if (!run.has_value()) {
        discard_output(*temporary);
        return Err{fmt::format("FFmpeg 执行失败: {}", run.error())};
    }
    if (run->exit_status != 0) {
        discard_output(*temporary);
        log::warn(kTarget, "{}{}", failure_log, run->stderr_text);
        return Err{fmt::format("{}{}", failure_error, run->stderr_text)};
    }
    if (auto committed = commit_output(*temporary, final_path); !committed) {
        log::warn(kTarget, "{}{}", failure_log, committed.error());
        return Err{fmt::format("{}{}", failure_error, committed.error())};
    }
    return final_path;
}

Result<std::filesystem::path> run_segment_encode(Encoder& encoder, uint32_t index,
                                                 const std::filesystem::path& frames_dir,
                                                 const std::optional<std::string>& frame_rate,
                                                 std::optional<unsigned> threads) {
    const std::filesystem::path segment_path =
        join_path_text(encoder.output_dir.native(), segment_file_name(encoder.base_name, index));
    log::info(kTarget, "编码分段 {}: {} → {}", uint64_t{index} + 1, path_text(frames_dir),
              path_text(segment_path));

    const std::string pattern =
        join_path_text(image_pattern_folder(frames_dir.native()), "frame_%06d.bmp");
    std::vector<std::string> args = {"-y", "-framerate",
                                     frame_rate.value_or(std::to_string(encoder.fps)), "-i",
                                     ffmpeg_file_arg(pattern)};
    for (std::string& word : split_words(encoder.codec_args)) {
        args.push_back(std::move(word));
    }
    if (threads) {
        args.insert(args.end(), {"-threads", std::to_string(*threads)});
    }
    // 4:2:0 video needs an even width and height, which a capture region need not have:
    // the odd last column or row is dropped instead of failing the whole segment.
    args.insert(args.end(), {"-vf", std::string(kEvenSizeFilter), "-pix_fmt", "yuv420p"});

    auto segment = run_to_file(encoder.ffmpeg_path, std::move(args), segment_path,
                               "FFmpeg CMD: ", "FFmpeg 分段编码失败: ", "FFmpeg 编码失败: ");
    if (segment) {
        log::info(kTarget, "分段编码完成: {}", path_text(segment_path));
    }
    return segment;
}

}  // namespace

Result<std::filesystem::path> encode_segment(Encoder& encoder,
                                             const std::optional<std::string>& frame_rate) {
    auto segment = run_segment_encode(encoder, take_segment_number(encoder), encoder.frames_dir,
                                      frame_rate, std::nullopt);
    if (segment) {
        // The next segment starts from an empty folder; a failure here only leaves old frames.
        std::error_code ignored;
        std::filesystem::remove_all(encoder.frames_dir, ignored);
        std::filesystem::create_directories(encoder.frames_dir, ignored);
    }
    return segment;
}

Result<std::filesystem::path> encode_segment_folder(Encoder& encoder, uint32_t number,
                                                    const std::filesystem::path& frames_dir,
                                                    const std::optional<std::string>& frame_rate,
                                                    std::optional<unsigned> threads) {
    auto segment = run_segment_encode(encoder, number, frames_dir, frame_rate, threads);
    if (segment) {
        std::error_code ignored;
        std::filesystem::remove_all(frames_dir, ignored);
    }
    return segment;
}

Result<std::filesystem::path> merge_audio(const std::filesystem::path& video_path,
                                          const std::string& wav_path,
                                          const std::optional<AudioSlice>& slice) {
    const std::string ffmpeg = find_ffmpeg().value_or("ffmpeg");

    std::vector<std::string> args = {"-y", "-i", ffmpeg_file_arg(video_path.native())};
    // The picture is the reference and is never cut: sound that falls short is padded with
    // silence (to the slice's length when it has one), sound that runs long ends with the
    // picture. Without an interleaving limit the muxer ends the sound at the last frame.
    std::string pad = "apad";
    if (slice.has_value()) {
        args.insert(args.end(), {"-ss", seconds_arg(slice->start_secs)});
        if (slice->duration_secs.has_value()) {
            args.insert(args.end(), {"-t", seconds_arg(*slice->duration_secs)});
            pad += "=whole_dur=" + seconds_arg(*slice->duration_secs);
        }
    }
    args.insert(args.end(),
                {"-i", ffmpeg_file_arg(wav_path), "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy",
                 "-c:a", "aac", "-af", pad, "-shortest", "-max_interleave_delta", "0"});

    // The file with sound takes the video file's place in one rename, once it is on disk:
    // until then, and whenever the merge fails, the video file is there as it was.
    auto merged = run_to_file(ffmpeg, std::move(args), video_path,
                              "合并音频 CMD: ", "音频合并失败: ", "音频合并失败: ");
    if (merged) {
        log::info(kTarget, "音频合并完成: {}", path_text(video_path));
    }
    return merged;
}

}  // namespace zelvio
