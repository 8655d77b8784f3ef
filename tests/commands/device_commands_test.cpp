// Audio device listing: which devices are listed, under which id and name.

#include <gtest/gtest.h>

#include "commands/device_commands.h"

namespace zelvio {
namespace {

using platform::AudioSourceFormat;
using platform::AudioSourceInfo;

// Ids are positions in the source list, counted before devices without a format are dropped: the
// third source keeps id 2 and id 1 is missing. The fallback name is built from the same id, and
// quotes in a real name come out escaped.
TEST(AudioDevices, IdsCountEveryInputDeviceAndNamesFallBack) {
    const std::vector<AudioSourceInfo> sources = {
        {std::nullopt, AudioSourceFormat{48000, 2}},        // name unreadable
        {std::string("Webcam"), std::nullopt},             // no default format: left out
        {std::string("USB \"Mic\""), AudioSourceFormat{44100, 1}},
    };
    EXPECT_EQ(write_audio_devices(audio_device_infos(sources)),
              R"([{"id":0,"name":"Audio Device 0","sample_rate":48000,"channels":2},)"
              R"({"id":2,"name":"USB \"Mic\"","sample_rate":44100,"channels":1}])");
}

TEST(AudioDevices, FirstWithoutFormatLeavesOnlyTheSecondWithIdOne) {
    const std::vector<AudioSourceInfo> sources = {
        {std::string("A"), std::nullopt},
        {std::string("B"), AudioSourceFormat{48000, 2}},
    };
    // One device remains at index 0 but carries id 1, so an id must not be used as an index into
    // this result.
    const auto devices = audio_device_infos(sources);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, 1u);
    EXPECT_EQ(devices[0].name, "B");
    EXPECT_EQ(write_audio_devices({}), "[]");
}

}  // namespace
}  // namespace zelvio
