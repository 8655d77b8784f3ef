#pragma once
// The body of the audio thread "zelvio-audio": records the default input device into the WAV
// file until the stop flag turns true. The audio side never stops or fails the video: whatever
// goes wrong is logged and the thread ends.

#include <atomic>
#include <memory>
#include <string>

#include "audio/audio_capture.h"

namespace zelvio {

// Polls `stop_flag` every 50 ms; returns after the WAV file is complete (or after a failed
// start). The file runs on `clock`: position 0 is its origin and paused time is left out; at
// the stop it covers the recorded time up to the moment the flag was seen. Never throws.
void audio_thread_main(std::string wav_path, std::shared_ptr<std::atomic<bool>> stop_flag,
                       RecordingClock clock = {});

}  // namespace zelvio
