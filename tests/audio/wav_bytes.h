/*
 * Loads a whole file into memory and decodes little-endian integers, chunk tags and samples at
 * given byte offsets, so that tests can check a WAV file without going through the writer.
 */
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

inline std::string four_cc(const std::vector<uint8_t>& bytes, size_t at) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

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
