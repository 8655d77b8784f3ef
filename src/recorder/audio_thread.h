#pragma once
// The body of the audio thread "zelvio-audio": records the default input device into the WAV
// file until the stop flag turns true. The audio side never stops or fails the video: whatever
// goes wrong is logged and the thread ends.

#include <atomic>
#include <memory>
#include <string>

namespace zelvio {

// Polls `stop_flag` every 50 ms; returns after the WAV file is complete (or after a failed
// start). The sound that arrives while `paused` is set is left out of the file. Never throws.
void audio_thread_main(std::string wav_path, std::shared_ptr<std::atomic<bool>> stop_flag,
                       std::shared_ptr<const std::atomic<bool>> paused = nullptr);

}  // namespace zelvio
