#pragma once
// Device samples to the signed 16-bit samples of the WAV file.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zelvio {

// Scaled by 32767 (so -1.0 gives -32767), clamped, truncated toward zero; NaN gives 0.
inline int16_t f32_sample_to_i16(float sample) {
    if (std::isnan(sample)) {
        return 0;
    }
    const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(scaled);
}

// The unsigned midpoint 32768 becomes 0.
inline int16_t u16_sample_to_i16(uint16_t sample) {
    return static_cast<int16_t>(static_cast<int32_t>(sample) - 32768);
}

}  // namespace zelvio
