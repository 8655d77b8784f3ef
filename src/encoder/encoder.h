#pragma once

// The per-recording encoder record and the FFmpeg runs that turn frame files into MP4 segment
// files and put the recording's sound into them. FFmpeg is started directly with an argument
// vector; every run blocks the calling thread until FFmpeg ends.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"

namespace zelvio {

// One recording's encoder. Nothing changes after creation except `segment_index`.
struct Encoder {
    std::filesystem::path frames_dir;        // where the capture loop writes frame_NNNNNN.bmp
    std::filesystem::path output_dir;        // where the segment files go
    std::string ffmpeg_path;                 // find_ffmpeg()'s answer at creation, else "ffmpeg"
    std::string codec_args;                  // "-c:v libx265 -preset ultrafast" or the libx264 ones
    std::string base_name;                   // "录屏_" + UTC creation time "%Y%m%d_%H%M%S"
    uint32_t fps = 0;                        // frames per second given at creation
    std::atomic<uint32_t> segment_index{0};  // taken and advanced by every encode_segment

    Encoder() = default;
    Encoder(Encoder&& other) noexcept;
    Encoder& operator=(Encoder&& other) noexcept;
};

// Creates the frame folder (failure: "创建帧目录失败: {}") and, ignoring failure, the output
// folder, and makes the record with segment_index 0.
Result<Encoder> create_encoder(const std::filesystem::path& frames_dir,
                               const std::string& output_dir, const std::string& codec,
                               uint32_t fps);

// Encodes frames_dir/frame_%06d.bmp into the next segment file (X.mp4, X_seg2.mp4, ...) of
// output_dir and then empties the frame folder; returns the segment file's path. FFmpeg
// writes under a temporary name in output_dir (see output_commit.h): the file takes its name
// only once complete and on disk, and the frames go only after that. Every call is a segment
// of its own: the number is used up even when the encode fails, and a failed encode leaves
// the frames in place and no file.
// Frames of an odd width or height lose their last column or row, as 4:2:0 video needs both
// even.
// `frame_rate` replaces `fps` as FFmpeg's input rate when given: any rate FFmpeg accepts,
// such as "30" or a rational "frames/seconds" like "2987/100" for a measured rate.
// Errors: "FFmpeg 执行失败: {}" (FFmpeg could not be started) and "FFmpeg 编码失败: {}"
// (FFmpeg's standard error).
Result<std::filesystem::path> encode_segment(Encoder& encoder,
                                             const std::optional<std::string>& frame_rate = {});

// Takes the next segment number (0 for the record's first file) for a segment being handed
// over; the segment keeps it through every try of its encode. Thread-safe.
uint32_t take_segment_number(Encoder& encoder);

// Encodes `frames_dir`/frame_%06d.bmp, a folder of its own rather than the record's, into the
// segment file of `number`, and deletes that folder with its frames once the file is on disk;
// a failed encode leaves the folder as it is and no file under the segment's name, so it can
// be tried again with the same number. `threads`, when given, limits FFmpeg's threads. The
// record's fields other than segment_index are only read, so this may run on one thread while
// another writes frames into a different folder.
Result<std::filesystem::path> encode_segment_folder(Encoder& encoder, uint32_t number,
                                                    const std::filesystem::path& frames_dir,
                                                    const std::optional<std::string>& frame_rate,
                                                    std::optional<unsigned> threads = {});

// The part of a WAV file to merge, in seconds from the file's start.
struct AudioSlice {
    double start_secs = 0;
    std::optional<double> duration_secs;  // to the end of the file when empty
};

// Puts the sound of `wav_path` into `video_path` (video copied, sound encoded as AAC) through a
// temporary file, which takes the video file's place in one rename once it is on disk; returns
// `video_path`. On every failure the video file stays as it was and no other file is left.
// The video is never shortened: sound that is short is padded with silence, sound that is
// long ends with the video. With `slice`, only that span of the WAV file is used, so a segment
// file can get the sound of its own time span. find_ffmpeg() is asked afresh.
// Errors: "FFmpeg 执行失败: {}", "音频合并失败: {}" (FFmpeg's standard error, or why the file
// could not be written to disk or take the video's name).
Result<std::filesystem::path> merge_audio(const std::filesystem::path& video_path,
                                          const std::string& wav_path,
                                          const std::optional<AudioSlice>& slice = {});

// The FFmpeg program: the platform's fixed install locations first (none on Linux), then a
// search of PATH for "ffmpeg"; nothing when neither finds it. Nothing is cached.
std::optional<std::string> find_ffmpeg();

}  // namespace zelvio
