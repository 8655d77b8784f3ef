#pragma once
// Reading back WAV files in tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelvio::test {

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint16_t le16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

inline uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    // The high half is widened before the shift, because a 16-bit value promotes to int and 0x8000
    // or more would overflow it.
    return le16(bytes, at) | (uint32_t{le16(bytes, at + 2)} << 16);
}

inline uint64_t le64(const std::vector<uint8_t>& bytes, size_t at) {
    return le32(bytes, at) | (uint64_t{le32(bytes, at + 4)} << 32);
}

inline std::string four_cc(const std::vector<uint8_t>& bytes, size_t at) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// The header's length: "RIFF" or "RF64", "JUNK" or "ds64" (28 bytes), "fmt " (16 bytes, or 40
// for more than two channels), "data".
inline size_t header_length(uint16_t channels) { return channels > 2 ? 104 : 80; }

// Offset of the data chunk's 32-bit size field.
inline size_t data_size_at(uint16_t channels) { return header_length(channels) - 4; }

// The 16-bit samples after a header of `header_bytes`.
inline std::vector<int16_t> samples_after(const std::vector<uint8_t>& bytes, size_t header_bytes) {
    std::vector<int16_t> samples;
    // A lone trailing byte is left out, and a file no longer than the header gives no samples.
    for (size_t at = header_bytes; at + 1 < bytes.size(); at += 2) {
        samples.push_back(static_cast<int16_t>(le16(bytes, at)));
    }
    return samples;
}

}  // namespace zelvio::test
