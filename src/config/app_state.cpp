#include "config/app_state.h"

#include <utility>

namespace zelvio {

AppState::AppState() : settings_(default_settings()) {}

AppState::AppState(RecordConfig initial) : settings_(std::move(initial)) {}

RecordConfig AppState::copy() const {
    std::lock_guard lock(mutex_);
    return copy_settings(settings_);
}

void AppState::replace(RecordConfig next) {
    {
        std::lock_guard lock(mutex_);
        std::swap(settings_, next);
    }
    // `next` now holds the old record and is released here, outside the lock.
}

RecordConfig current_settings(const AppState& state) { return state.copy(); }

void replace_settings(AppState& state, RecordConfig next) { state.replace(std::move(next)); }

}  // namespace zelvio
