#pragma once
// The four operations that control a recording. They run on the main thread, one at a time,
// except the stop a recording makes of itself on its capture thread; the capture and audio
// threads they start are detached and never joined.

#include <memory>
#include <string>

#include "config/app_state.h"
#include "lib/events.h"
#include "lib/result.h"
#include "recorder/recorder_state.h"

namespace zelvio {

// Starts a recording with the current settings of `app`: answers "录制已开始", or refuses with
// "已在录制中", "上一次录制仍在保存，请稍后再开始", a frame rate of 0, an output folder that cannot
// be written ("无法创建保存目录 …" / "无法写入保存目录 …"), "创建帧目录失败: …" or
// "启动采集线程失败: …". A start that fails leaves the recorder idle, so a later start works.
// `events` is kept by the capture thread.
Result<std::string> start_recording(AppState& app, std::shared_ptr<RecorderState> state,
                                    std::shared_ptr<EventEmitter> events);

// "已暂停", or "未在录制" / "已暂停". The paused stretch is left out of the files: no frames,
// no sound, and the segments' rates and sound slices do not count it.
Result<std::string> pause_recording(RecorderState& state);

// "已恢复", or "未在录制" / "未暂停".
Result<std::string> resume_recording(RecorderState& state);

// Why a recording ends.
enum class StopCause {
    asked,         // the user, from the view, the timer, the tray, the hotkey or a quit
    out_of_space,  // the recording stopped itself: nothing more could be written
};

// Stops the recording, waits 500 ms for the worker threads, waits for the segment encodes still
// running (trying failed ones once more, each under its own number), encodes the last frames
// and gives every segment file that the background encoder has not already given its sound its
// stretch of the sound. With no frame since the last segment, that segment is the final file.
// Answers the final file's path, or "未在录制", "编码器未初始化", or
// "编码失败（帧文件保留在 …，音频文件保留在 …）: …" when the last encode fails: the recording
// is over all the same and nothing is deleted. Frames and the WAV file are deleted only once
// the files made of them are on disk. Every window is told the recording is over; when frames
// or sound were kept instead of saved, a file lacks its sound, or the recording stopped itself
// for lack of space, one "recording-notice" follows (before the answer) naming the saved files
// and what was kept where. Blocks while FFmpeg runs. A second call while a stop runs (the
// recording stopped itself) waits for it and answers "未在录制".
Result<std::string> stop_recording(std::shared_ptr<RecorderState> state, EventEmitter& events,
                                   StopCause cause = StopCause::asked);

// The refusal for a frame rate of 0.
inline constexpr std::string_view kZeroFpsError = "帧率无效: 必须大于 0";

}  // namespace zelvio
