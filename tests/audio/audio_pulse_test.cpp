// Capture from a real PulseAudio daemon of the test's own.

#include "platform/audio_pulse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_capture.h"
#include "audio/wav_writer.h"
#include "lib/logging.h"
#include "test_support.h"
#include "wav_bytes.h"

namespace zelvio {
namespace {

using namespace std::chrono_literals;

// Strips newlines and blanks from the end only; leading ones stay. Turns a tool's "12\n" into
// "12", so output can be compared or reused as it is.
std::string trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Gives each test its own daemon, scratch directory and list of background players. Tests that
// need a special source load the sink first, then play into it, keep it flowing, and only then
// record.
class AudioPulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_TRUE(pulse_.ok()) << "the test's PulseAudio daemon did not start";
    }
    void TearDown() override {
        // Runs also after a test left early through an ASSERT, so no player outlives its test. The
        // daemon is still up here, since members are destroyed after TearDown.
        for (pid_t pid : keep_alive_) {
            test::stop_process(pid);
        }
    }

    // A null sink renders in blocks of up to two seconds until a client asks for less, and a
    // capture started meanwhile gets nothing for that long. A low-latency playback of silence
    // keeps the sink rendering in small blocks; this waits until the default source delivers.
    void keep_sink_flowing(const std::string& sink) {
        // The pid is stored at once, so the player is stopped even when an ASSERT below returns
        // early. /dev/zero never ends and adds nothing to a tone mixed into the same sink.
        keep_alive_.push_back(test::spawn_background(
            {"pacat", "--playback", "--latency-msec=20", "--raw", "--format=s16le", "--rate=48000",
             "--channels=2", "--device=" + sink, "/dev/zero"}));
        // The probe listens to the default source, not to `sink` by name, so the sink's monitor
        // must already be the default source for the wait to tell anything about it.
        auto device = platform::default_input_device();
        // Two separate failures: the lookup returned an error, or it succeeded without finding a
        // device.
        ASSERT_TRUE(device.has_value() && *device != nullptr);
        auto config = (*device)->default_input_config();
        ASSERT_TRUE(config.has_value()) << config.error();
        // Shared, not a local captured by reference: the callback holds its own reference, so the
        // flag lives as long as the stream may call it. Atomic because samples may arrive on
        // another thread than the one polling.
        auto flowing = std::make_shared<std::atomic<bool>>(false);
        // The generic parameters let this one lambda serve both callback types below; the samples
        // themselves are ignored.
        auto note = [flowing](auto, const auto&) { flowing->store(true); };
        platform::AudioDataCallback on_data;
        // The callback's type tells the stream which sample type to deliver. Every format other
        // than F32 takes the 16-bit one.
        if (config->format == platform::SampleFormat::F32) {
            on_data = platform::F32SamplesCallback(note);
        } else {
            on_data = platform::I16SamplesCallback(note);
        }
        auto probe = (*device)->build_input_stream(config->channels, config->sample_rate,
                                                   std::move(on_data), nullptr);
        ASSERT_TRUE(probe.has_value()) << probe.error();
        ASSERT_TRUE((*probe)->play().has_value());
        // Polls for at most 200 * 25 ms = 5 s and ends as soon as the first block arrives.
        for (int i = 0; i < 200 && !flowing->load(); ++i) {
            std::this_thread::sleep_for(25ms);
        }
        // As in every helper here, a failed ASSERT returns from the helper alone; the calling test
        // is marked failed but goes on. The probe stream ends with this function, while the player
        // keeps running until TearDown.
        ASSERT_TRUE(flowing->load()) << "the default source delivers no samples";
    }

    // A null sink of the given sample spec whose monitor becomes the default source; returns the
    // module index.
    std::string use_null_sink(const std::string& name, const std::string& spec_args) {
        // `spec_args` goes to pactl as one argument, even when it holds several settings separated
        // by blanks.
        auto loaded =
            pulse_.pactl({"load-module", "module-null-sink", "sink_name=" + name, spec_args});
        // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed
        // load the returned text is not a usable index.
        EXPECT_EQ(loaded.exit_status, 0) << loaded.err;
        EXPECT_EQ(pulse_.pactl({"set-default-source", name + ".monitor"}).exit_status, 0);
        return trim(loaded.out);
    }

    // The sine is generated inside the daemon, so there is no process to stop. Its 440 Hz is the
    // pitch the format tests look for.
    void play_sine_into(const std::string& sink) {
        auto played = pulse_.pactl({"load-module", "module-sine", "sink=" + sink, "frequency=440"});
        EXPECT_EQ(played.exit_status, 0) << played.err;
    }

    // Records for a while and stops by dropping the stream, as the audio thread does.
    void record(const std::filesystem::path& wav, std::chrono::milliseconds how_long) {
        auto stream = start_audio_capture(wav.string());
        // Must stop the helper on failure: the lines below move the stream out of the result.
        ASSERT_TRUE(stream.has_value()) << stream.error();
        // The file may hold less than `how_long`, as the first samples need not arrive at once;
        // callers therefore check for a minimum length or none.
        std::this_thread::sleep_for(how_long);
        { auto running = std::move(*stream); }
    }

    // "Maximum amplitude" etc. from sox's statistics (sox prints them on standard error).
    double sox_stat(const std::filesystem::path& wav, const std::string& key) {
        auto stat = test::run_tool({"sox", wav.string(), "-n", "stat"});
        EXPECT_EQ(stat.exit_status, 0) << stat.err;
        // Finds the label, then reads the number after the next colon: "Maximum amplitude:
        // 0.200" gives 0.2, as std::stod skips the blanks.
        auto at = stat.err.find(key);
        // Without this check the search would end at npos, npos + 1 would wrap to 0, and std::stod
        // would be given the report from its beginning.
        if (at == std::string::npos) {
            ADD_FAILURE() << "no " << key << " in: " << stat.err;
            return 0;
        }
        return std::stod(stat.err.substr(stat.err.find(':', at) + 1));
    }

    // The pitch of the first channel where it is not silent, by its zero crossings (in Hz).
    static double tone_frequency(const std::filesystem::path& wav, uint32_t rate,
                                 uint16_t channels) {
        // Samples start after the header: 80 bytes for one or two channels, 104 for the extensible
        // header used above two.
        const auto samples = test::samples_after(test::file_bytes(wav), channels > 2 ? 104 : 80);
        std::vector<int16_t> first;
        // Samples are interleaved, so a step of `channels` stays on the first channel: indexes 0,
        // 2, 4 for stereo.
        for (size_t i = 0; i < samples.size(); i += channels) first.push_back(samples[i]);
        // About 3% of full scale: well below the sine's peak of roughly 6500, and enough to cut
        // silence off both ends, which would stretch the time and lower the result.
        const auto loud = [](int16_t s) { return s > 1000 || s < -1000; };
        const auto begin = std::find_if(first.begin(), first.end(), loud);
        // base() of the reverse iterator points one past the last loud sample, so [begin, end)
        // includes it.
        const auto end = std::find_if(first.rbegin(), first.rend(), loud).base();
        // With no loud sample, begin is the end of the vector and end its start; returning 0
        // avoids walking that reversed range.
        if (begin >= end) return 0;
        int crossings = 0;
        for (auto it = begin + 1; it < end; ++it) {
            // Zero counts as positive, so a wave passing through an exact zero gives one crossing,
            // not two.
            if ((*(it - 1) < 0) != (*it < 0)) ++crossings;
        }
        // A full wave crosses zero twice: 880 crossings over 48000 samples at 48000 Hz give 880 /
        // 2 / 1 s = 440 Hz.
        return crossings / 2.0 / (static_cast<double>(end - begin) / rate);
    }

    std::string ffprobe_stream(const std::filesystem::path& wav) {
        // The compact writer gives one line, without the section name but with the keys, such as
        // "codec_name=pcm_s16le|sample_rate=48000|channels=2".
        auto probe = test::run_tool({"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_name,sample_rate,channels", "-of",
                                     "compact=p=0:nk=0", wav.string()});
        EXPECT_EQ(probe.exit_status, 0) << probe.err;
        return trim(probe.out);
    }

    void expect_sizes_match_file(const std::filesystem::path& wav, size_t header) {
        const auto bytes = test::file_bytes(wav);
        ASSERT_GE(bytes.size(), header);
        // The RIFF size leaves out its own 8 leading bytes, and the data size is the header's last
        // field. A file of 192080 bytes with an 80-byte header must say 192072 at byte 4 and
        // 192000 at byte 76.
        EXPECT_EQ(test::le32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(test::le32(bytes, header - 4), bytes.size() - header);
    }

    // Declared first and so destroyed last, after the directory and the pid list.
    test::TestPulse pulse_;
    test::TempDir dir_{"zelvio-audio"};
    std::vector<pid_t> keep_alive_;
};

TEST_F(AudioPulseTest, RecordsTheDefaultSourceIntoAValidNonSilentWav) {
    ASSERT_TRUE(pulse_.play_tone(440));
    keep_sink_flowing("zelvio_null");
    const auto wav = dir_.path() / "audio_a.wav";
    log::ScopedCapture capture;
    record(wav, 1500ms);

    // Compares the whole list, so a stream warning logged during the recording would fail the test
    // too.
    EXPECT_EQ(capture.messages("zelvio_lib::audio"),
              std::vector<std::string>{"音频采集: 48000Hz, 2ch, I16"});
    EXPECT_EQ(ffprobe_stream(wav), "codec_name=pcm_s16le|sample_rate=48000|channels=2");
    expect_sizes_match_file(wav, 80);
    EXPECT_GT(test::file_bytes(wav).size(), 80u + 48000 * 4 / 2);  // at least half a second
    EXPECT_GT(sox_stat(wav, "Maximum amplitude"), 0.05);
}

TEST_F(AudioPulseTest, SoundArrivingWhilePausedIsLeftOut) {
    ASSERT_TRUE(pulse_.play_tone(440));
    keep_sink_flowing("zelvio_null");
    const auto wav = dir_.path() / "audio_paused.wav";
    // Paused from the start; resumed for a second; paused again until the end.
    auto guard = std::make_shared<std::mutex>();
    // Shared by the test, which edits the spans, and the clock's function, which reads them; each
    // access takes the mutex. A span without an end is a pause still going on.
    auto pauses = std::make_shared<std::vector<PauseSpan>>();
    RecordingClock clock;
    // Starting at the clock's own origin leaves no recorded moment before the first pause.
    pauses->push_back({clock.origin, std::nullopt});
    clock.pauses = [guard, pauses] {
        // The return value is copied while the lock is held, so the caller gets a list that later
        // edits cannot change.
        std::lock_guard lock(*guard);
        return *pauses;
    };
    auto stream = start_audio_capture(wav.string(), clock);
    ASSERT_TRUE(stream.has_value()) << stream.error();
    std::this_thread::sleep_for(800ms);
    // Taken before locking, so waiting for the mutex cannot shift the moment written into the
    // span.
    const auto resumed = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(*guard);
        pauses->back().end = resumed;
    }
    std::this_thread::sleep_for(1000ms);
    const auto paused = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(*guard);
        pauses->push_back({paused, std::nullopt});
    }
    // Measured between the two span edges, as a sleep may run longer than its nominal 1000 ms.
    const double recorded = std::chrono::duration<double>(paused - resumed).count();
    std::this_thread::sleep_for(800ms);
    stream->stop(std::chrono::steady_clock::now(), 300ms);

    // 48000 Hz stereo, two bytes a sample: only the second in between is in the file, give or
    // take the few milliseconds of a block's dating.
    expect_sizes_match_file(wav, 80);
    // 192000 bytes make one second. Had the pauses been recorded, the result would be near 2.6 s,
    // far outside the tolerance of 0.01 s.
    const double seconds = static_cast<double>(test::file_bytes(wav).size() - 80) / (48000 * 4);
    EXPECT_NEAR(seconds, recorded, 0.01);
    EXPECT_GT(sox_stat(wav, "Maximum amplitude"), 0.05);
}

TEST_F(AudioPulseTest, FloatSourceIsConvertedTo16BitSamples) {
    use_null_sink("zelvio_f32", "format=float32le rate=44100 channels=1");
    play_sine_into("zelvio_f32");
    keep_sink_flowing("zelvio_f32");
    const auto wav = dir_.path() / "audio_f.wav";
    log::ScopedCapture capture;
    record(wav, 1000ms);

    // The log names the source's float format, while the file checked next holds 16-bit samples.
    EXPECT_TRUE(capture.contains("音频采集: 44100Hz, 1ch, F32"));
    EXPECT_EQ(ffprobe_stream(wav), "codec_name=pcm_s16le|sample_rate=44100|channels=1");
    expect_sizes_match_file(wav, 80);
    // module-sine plays at a fifth of full scale (-14 dB, about 0.2).
    const double peak = sox_stat(wav, "Maximum amplitude");
    // The bounds lie around 0.2, so a conversion that lost the scale or clipped would fall outside
    // them.
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(peak, 0.5);
}

TEST_F(AudioPulseTest, SixChannelSourceGivesTheExtensibleHeader) {
    // No tone and no flowing sink here: only the header is checked, and it must be right however
    // few samples arrive.
    use_null_sink("zelvio_six", "rate=48000 channels=6");
    const auto wav = dir_.path() / "audio_6.wav";
    record(wav, 500ms);

    const auto bytes = test::file_bytes(wav);
    ASSERT_GE(bytes.size(), 104u);
    // In the extensible header byte 56 holds the format tag (0xFFFE marks the extensible form),
    // byte 58 the channel count and byte 76 the speaker mask; 0x3F sets six bits, one per channel.
    EXPECT_EQ(test::le16(bytes, 56), 0xFFFE);
    EXPECT_EQ(test::le16(bytes, 58), 6);
    EXPECT_EQ(test::le32(bytes, 76), 0x3Fu);
    expect_sizes_match_file(wav, 104);
    EXPECT_EQ(ffprobe_stream(wav), "codec_name=pcm_s16le|sample_rate=48000|channels=6");
}

// Whatever the source's own format, the stream asks for one the WAV file takes and the server
// converts: the file has the source's rate and channels and the tone played into it.
struct SourceFormatCase {
    // Also becomes the test's name, so it must be unique and hold only letters and digits.
    std::string name;
    std::string format;  // as module-null-sink takes it
    uint32_t rate;
    uint16_t channels;
    std::string logged;  // the source's format as the capture's log line names it
};

// Lets GoogleTest print a case by its name instead of by its raw bytes.
std::ostream& operator<<(std::ostream& out, const SourceFormatCase& c) { return out << c.name; }

class SourceFormatTest : public AudioPulseTest,
                         public ::testing::WithParamInterface<SourceFormatCase> {};

TEST_P(SourceFormatTest, TheToneOfEverySourceFormatIsRecorded) {
    const SourceFormatCase c = GetParam();
    use_null_sink("zelvio_fmt", "format=" + c.format + " rate=" + std::to_string(c.rate) +
                                    " channels=" + std::to_string(c.channels));
    play_sine_into("zelvio_fmt");
    keep_sink_flowing("zelvio_fmt");
    const auto wav = dir_.path() / "audio_fmt.wav";
    log::ScopedCapture capture;
    record(wav, 1000ms);

    EXPECT_EQ(capture.messages("zelvio_lib::audio"),
              std::vector<std::string>{"音频采集: " + std::to_string(c.rate) + "Hz, " +
                                       std::to_string(c.channels) + "ch, " + c.logged});
    EXPECT_EQ(ffprobe_stream(wav), "codec_name=pcm_s16le|sample_rate=" + std::to_string(c.rate) +
                                       "|channels=" + std::to_string(c.channels));
    expect_sizes_match_file(wav, c.channels > 2 ? 104 : 80);
    // The tone, neither silent nor clipped, at its own pitch.
    const double peak = sox_stat(wav, "Maximum amplitude");
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(peak, 0.9);
    // The 2% margin is 8.8 Hz. Samples at 44100 Hz labelled as 48000 Hz would read as about 479 Hz
    // and fail.
    EXPECT_NEAR(tone_frequency(wav, c.rate, c.channels), 440, 440 * 0.02);
}

// Covers wide, packed, big-endian, unsigned and companded sources. The six-channel case also takes
// the 104-byte header through the tone check.
INSTANTIATE_TEST_SUITE_P(
    Formats, SourceFormatTest,
    ::testing::Values(SourceFormatCase{"Signed32", "s32le", 48000, 2, "I32"},
                      SourceFormatCase{"Signed24", "s24le", 44100, 2, "I32"},
                      SourceFormatCase{"Signed24In32", "s24-32le", 48000, 1, "I32"},
                      SourceFormatCase{"Signed32BigEndian", "s32be", 96000, 2, "I32"},
                      SourceFormatCase{"Unsigned8", "u8", 22050, 1, "U8"},
                      SourceFormatCase{"ALaw", "alaw", 8000, 1, "I16"},
                      SourceFormatCase{"Signed32SixChannels", "s32le", 48000, 6, "I32"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AudioPulseTest, AWavThatCannotBeCreatedFailsTheStart) {
    // The parent directory is never created, so opening the file fails with the system's "No such
    // file or directory".
    const auto wav = dir_.path() / "missing" / "audio.wav";
    log::ScopedCapture capture;
    auto stream = start_audio_capture(wav.string());
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), "创建音频文件失败: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(wav));
    // The format line is logged even though the start fails, so it comes before the file is
    // created.
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"音频采集: 48000Hz, 2ch, I16"});
}

TEST_F(AudioPulseTest, ALostServerIsAStreamErrorAndTheStopStillFinalises) {
    const auto wav = dir_.path() / "audio_gone.wav";
    log::ScopedCapture capture;
    auto stream = start_audio_capture(wav.string());
    ASSERT_TRUE(stream.has_value()) << stream.error();
    // Unloading the protocol cuts every client off, this test's capture included.
    pulse_.pactl({"unload-module", "module-native-protocol-unix"});

    auto warned = [&] {
        for (const auto& line : capture.lines()) {
            if (line.level == log::Level::warn && line.target == "zelvio_lib::audio" &&
                line.message.rfind("音频流错误: ", 0) == 0) {
                // rfind with position 0 matches only at the start of the message, which makes it a
                // prefix test.
                return true;
            }
        }
        return false;
    };
    // The loss is reported some time after the unload, so this waits up to 5 s for the warning.
    for (int i = 0; i < 200 && !warned(); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(warned());
    // The capture knows its stream is gone, with the server's reason.
    const auto failure = stream->stream_failure();
    ASSERT_TRUE(failure.has_value());
    // The warning must be the last message of the capture and carry the same reason that
    // stream_failure() returns.
    EXPECT_EQ("音频流错误: " + *failure, capture.messages("zelvio_lib::audio").back());
    { auto running = std::move(*stream); }
    // Holds even if the server went away before any sound came: both size fields must still match
    // the file.
    expect_sizes_match_file(wav, 80);
}

// One source reduced to what both listings can tell, so the program's list and the server's
// compare as whole vectors.
struct ListedSource {
    std::string name;
    uint32_t sample_rate;
    uint32_t channels;
    bool operator==(const ListedSource&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ListedSource& source) {
    return out << source.name << " " << source.sample_rate << "Hz " << source.channels << "ch";
}

TEST_F(AudioPulseTest, SourceListNamesEachSourceByItsDescriptionInServerOrder) {
    use_null_sink("zelvio_listed",
                  "rate=44100 channels=1 sink_properties=device.description=Zelvio_Mic");
    auto sources = platform::list_audio_sources();
    ASSERT_TRUE(sources.has_value()) << sources.error();
    std::vector<ListedSource> listed;
    for (const auto& source : *sources) {
        ASSERT_TRUE(source.name.has_value());
        ASSERT_TRUE(source.default_format.has_value());
        listed.push_back(
            {*source.name, source.default_format->sample_rate, source.default_format->channels});
    }

    // The server's own view: every source, the null sink's monitor first. The short listing
    // gives each source's format ("s16le 2ch 48000Hz"), the JSON one its description.
    auto short_list = pulse_.pactl({"list", "short", "sources"});
    ASSERT_EQ(short_list.exit_status, 0) << short_list.err;
    // Joins the two listings, as neither is used for everything: the short one fills it by source
    // name, the JSON one looks formats up in it.
    std::map<std::string, std::pair<unsigned, unsigned>> formats;  // name -> (rate, channels)
    std::istringstream rows(short_list.out);
    for (std::string row; std::getline(rows, row);) {
        std::vector<std::string> columns;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '\t');) columns.push_back(cell);
        ASSERT_GE(columns.size(), 4u) << row;
        unsigned channels = 0;
        unsigned rate = 0;
        // "%*s" skips the sample format without counting it, so "s16le 2ch 48000Hz" gives two
        // conversions: 2 channels and 48000 Hz.
        ASSERT_EQ(std::sscanf(columns[3].c_str(), "%*s %uch %uHz", &channels, &rate), 2) << row;
        formats[columns[1]] = {rate, channels};
    }
    auto answer = pulse_.pactl({"--format=json", "list", "sources"});
    ASSERT_EQ(answer.exit_status, 0) << answer.err;
    std::vector<ListedSource> expected;
    for (const auto& source : nlohmann::json::parse(answer.out)) {
        // at() throws for a source missing from the short listing, which fails the test instead of
        // comparing against zeros.
        const auto format = formats.at(source.at("name").get<std::string>());
        expected.push_back(
            {source.at("description").get<std::string>(), format.first, format.second});
    }
    // Vector equality covers the order as well as the contents.
    EXPECT_EQ(listed, expected);
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed.front(), (ListedSource{"Monitor of Null Output", 48000, 2}));
    // The sink loaded by this test comes last, with its own rate and channel count rather than the
    // daemon's defaults.
    EXPECT_EQ(listed.back(), (ListedSource{"Monitor of Zelvio_Mic", 44100, 1}));
}

class NoSoundServerTest : public ::testing::Test {
  protected:
    // Must stay above `server_`, whose initialiser uses its path. The socket named there is never
    // created, so no server can answer.
    test::TempDir dir_{"zelvio-audio"};
    test::ScopedEnv server_{"PULSE_SERVER", "unix:" + (dir_.path() / "no-such-socket").string()};
};

TEST_F(NoSoundServerTest, CaptureFindsNoDeviceAndCreatesNoFile) {
    const auto wav = dir_.path() / "audio.wav";
    log::ScopedCapture capture;
    auto stream = start_audio_capture(wav.string());
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), "未找到音频输入设备");
    EXPECT_FALSE(std::filesystem::exists(wav));
    // Not even the format line is logged: the start ends at the device lookup.
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(NoSoundServerTest, SourceListFailsWithTheLibrarysText) {
    auto sources = platform::list_audio_sources();
    ASSERT_FALSE(sources.has_value());
    // Only asks that there is a text, since its wording belongs to the library.
    EXPECT_FALSE(sources.error().empty());
}

}  // namespace
}  // namespace zelvio
