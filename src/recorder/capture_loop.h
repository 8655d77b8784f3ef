#pragma once
// The body of the capture thread "zelvio-capture": once per frame interval it grabs the chosen
// monitor, writes the frame as a numbered BMP file and sends "recording-progress"; at every
// segment interval it has the collected frames encoded into the next MP4 file.

#include <memory>

#include "lib/events.h"
#include "recorder/recorder_state.h"

namespace zelvio {

// Runs the loop and then lets go of both references. Never throws.
void recorder_thread_main(std::shared_ptr<EventEmitter> events,
                          std::shared_ptr<RecorderState> state);

// Returns at the first turn that finds `is_recording` cleared; every failure inside is logged
// and survived. Holds at most one lock of `state` at a time.
void run_capture_loop(EventEmitter& events, RecorderState& state);

}  // namespace zelvio
