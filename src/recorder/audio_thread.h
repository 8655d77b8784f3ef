#pragma once
// The body of the audio thread "zelvio-audio": records the default input device into the WAV
// file until the stop flag turns true. The audio side never stops or fails the video: whatever
// goes wrong is logged, told to the user once, and the thread ends.

#include <atomic>
#include <memory>
#include <string>

#include "audio/audio_capture.h"
#include "lib/events.h"
#include "recorder/recorder_state.h"

namespace zelvio {

// The user's texts when a recording that asked for sound gets none, or loses part of it.
inline constexpr std::string_view kNoSoundPrefix = "未录制声音: ";
inline constexpr std::string_view kSoundCutPrefix = "声音录制中断（此后没有声音）: ";
inline constexpr std::string_view kSoundLostPrefix = "部分声音未能写入（以静音代替）: ";

// Where the audio thread tells how the sound goes. Either may be null.
struct AudioThreadReport {
    // Kept up to date: how far the file holds the sound, why sound is missing, and the end.
    std::shared_ptr<SoundProgress> progress;
    // Gets "recording-notice" when the recording has no sound from the start or loses it.
    std::shared_ptr<EventEmitter> events;
};

// Tells the user that the recording's sound is missing (`text` in full: one of the prefixes
// above and the reason): added to the progress's failure and sent as "recording-notice" when
// `notice` is set. Thread-safe.
void report_sound_failure(const AudioThreadReport& report, const std::string& text, bool notice);

// Polls `stop_flag` every 50 ms; returns after the WAV file is complete (or after a failed
// start, or once the stream has failed). The file runs on `clock`: position 0 is its origin
// and paused time is left out; at the stop it covers the recorded time up to the moment the
// flag was seen. `report.progress` is marked ended before the thread returns. Never throws.
void audio_thread_main(std::string wav_path, std::shared_ptr<std::atomic<bool>> stop_flag,
                       RecordingClock clock = {}, AudioThreadReport report = {});

}  // namespace zelvio
