#pragma once
// The body of the capture thread "zelvio-capture": once per frame slot of the set rate it grabs
// the chosen monitor, writes the frame as the BMP file of its slot and sends
// "recording-progress"; slots that capture missed get the picture before them as a hard link,
// so every frame is shown at its own moment. At every segment interval it hands the collected
// frames to the background encoder and goes on at once in a fresh folder. When the temporary
// folder runs short of space it hands them over early, and when nothing can make room the
// recording stops itself.

#include <memory>

#include "lib/events.h"
#include "recorder/recorder_state.h"

namespace zelvio {

// Runs the loop and then lets go of both references. Never throws.
void recorder_thread_main(std::shared_ptr<EventEmitter> events,
                          std::shared_ptr<RecorderState> state);

// Returns false at the first turn that finds `is_recording` cleared, true when the recording
// must be stopped for lack of temporary space; every other failure inside is logged and
// survived. Holds at most one lock of `state` at a time.
bool run_capture_loop(const std::shared_ptr<EventEmitter>& events, RecorderState& state);

}  // namespace zelvio
