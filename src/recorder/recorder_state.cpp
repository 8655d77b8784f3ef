/*
 * Allocates the shared recorder record with its members' default values.
 */
#include "recorder/recorder_state.h"

namespace zelvio {

std::shared_ptr<RecorderState> create_recorder_state() { return std::make_shared<RecorderState>(); }

}  // namespace zelvio
