#pragma once
// Media checks for integration tests: test pictures and sound made by the real ffmpeg, and
// what ffprobe reports about a file.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace zelvio::test {

// A mono 48 kHz 16-bit WAV file of `seconds`, silent before `tone_from_secs`, a 440 Hz tone
// after it.
inline bool write_test_wav(const std::filesystem::path& path, double seconds,
                           double tone_from_secs = 0) {
    auto r = run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "aevalsrc=if(gte(t\\," + std::to_string(tone_from_secs) +
                           ")\\,0.5*sin(2*PI*440*t)\\,0):s=48000:d=" + std::to_string(seconds),
                       "-c:a", "pcm_s16le", "file:" + path.string()});
    return r.exit_status == 0;
}

// ffprobe's streams and format of `path`, with frames counted.
inline nlohmann::json probe(const std::filesystem::path& path) {
    auto r = run_tool({"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format",
                       "-of", "json", "file:" + path.string()});
    if (r.exit_status != 0) {
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(r.out, nullptr, false);
}

inline const nlohmann::json* stream_of_type(const nlohmann::json& probed, const std::string& type) {
    if (!probed.contains("streams")) {
        return nullptr;
    }
    for (const auto& s : probed["streams"]) {
        if (s.value("codec_type", "") == type) {
            return &s;
        }
    }
    return nullptr;
}

inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

}  // namespace zelvio::test
