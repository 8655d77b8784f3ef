#pragma once
// The sync fixture: under Xvfb and a sound server of the test's own, a player plays a 1 kHz
// beep every 2 s into a null sink and turns the root window white for the same 150 ms when
// each beep is heard, as a video player keeps its picture on its sound's clock. In a recorded
// file the flashes are found by frame brightness and the beeps by sound energy.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/record_config.h"
#include "test_support.h"

namespace zelvio::sync_fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr auto kBeepEvery = 2000ms;
constexpr auto kBeepLength = 150ms;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What a sync recording is made with: the set rate, the default source's sound, and no segment
// step but those a test asks for through the recorder's test hook.
inline RecordConfig sync_recording_settings(const fs::path& output_dir, uint32_t fps) {
    RecordConfig settings = default_settings();
    settings.fps = fps;
    settings.output_dir = output_dir.string();
    settings.record_system_audio = true;
    settings.segment_interval_min = 0;
    return settings;
}

enum class Server { pulseaudio, pipewire };
enum class Player { prompt, two_second_buffer };

// A sound server of the test's own with a null sink "zelvio_null" whose monitor is the default
// source; PULSE_SERVER points at it while the object lives. Nothing keeps the sink awake: it
// runs as it would on a desktop with only the player and the recorder on it.
class SoundServer {
  public:
    explicit SoundServer(Server kind) {
        const fs::path runtime = dir_.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        test::ScopedEnv home("HOME", dir_.path().string());
        test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
        std::string socket;
        if (kind == Server::pulseaudio) {
            socket = (dir_.path() / "native").string();
            test::ScopedEnv pulse_runtime("PULSE_RUNTIME_PATH", runtime.string());
            pids_.push_back(test::spawn_background(
                {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--disable-shm=yes", "--log-target=stderr",
                 "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                 "--load=module-null-sink sink_name=zelvio_null rate=48000 channels=2"},
                dir_.path() / "pulse.log"));
        } else {
            // PipeWire needs a session bus; its PulseAudio server listens in the runtime folder.
            const std::string bus = "unix:path=" + (runtime / "bus").string();
            pids_.push_back(test::spawn_background(
                {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}));
            test::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus);
            wait_for([&] { return fs::exists(runtime / "bus"); });
            pids_.push_back(test::spawn_background({"pipewire"}, dir_.path() / "pipewire.log"));
            wait_for([&] { return fs::exists(runtime / "pipewire-0"); });
            pids_.push_back(
                test::spawn_background({"wireplumber"}, dir_.path() / "wireplumber.log"));
            pids_.push_back(
                test::spawn_background({"pipewire-pulse"}, dir_.path() / "pipewire-pulse.log"));
            socket = (runtime / "pulse" / "native").string();
        }
        server_ = "unix:" + socket;
        env_.emplace("PULSE_SERVER", server_);
        if (!wait_for([&] { return pactl({"info"}).exit_status == 0; })) return;
        if (kind == Server::pipewire && pactl({"load-module", "module-null-sink",
                                               "sink_name=zelvio_null", "rate=48000", "channels=2"})
                                                .exit_status != 0) {
            return;
        }
        ok_ = wait_for([&] {
            return pactl({"set-default-source", "zelvio_null.monitor"}).exit_status == 0 &&
                   pactl({"get-default-source"}).out.starts_with("zelvio_null.monitor");
        });
    }
    ~SoundServer() {
        env_.reset();
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) test::stop_process(*it);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ok() const { return ok_; }
    const std::string& server() const { return server_; }
    test::ToolResult pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"pactl", "--server=" + server_};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_tool(argv);
    }

  private:
    template <typename F>
    static bool wait_for(F done) {
        const auto until = Clock::now() + 20s;
        while (Clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    test::TempDir dir_{"zelvio-sync-server"};
    std::vector<pid_t> pids_;
    std::string server_;
    std::optional<test::ScopedEnv> env_;
    bool ok_ = false;
};

// Turns the root window white and black again; every change is on the screen when it returns.
class RootFlasher {
  public:
    RootFlasher() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        ok_ = true;
        paint(false);
    }
    ~RootFlasher() { xcb_disconnect(connection_); }
    RootFlasher(const RootFlasher&) = delete;
    RootFlasher& operator=(const RootFlasher&) = delete;

    bool ok() const { return ok_; }
    void paint(bool white) {
        const uint32_t pixel = white ? 0xFFFFFF : 0x000000;
        xcb_change_window_attributes(connection_, root_, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(connection_, 0, root_, 0, 0, 0, 0);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

  private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

// Plays silence with a beep every 2 s into the null sink and flashes the screen when each beep
// is heard, as a video player keeps its picture on the sound's clock: the moment a sample is
// heard is now plus the stream's latency minus what was written after it. A prompt player asks
// for 60 ms of latency; the buffered one takes the server's default (about 2 s, as paplay
// does), so it writes each beep two seconds before it sounds.
class BeepFlasher {
  public:
    explicit BeepFlasher(Player player) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = player == Player::prompt ? static_cast<uint32_t>(kRate * 2 * 60 / 1000)
                                                : static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "zelvio-sync-test", PA_STREAM_PLAYBACK, "zelvio_null",
                                "beeps", &spec, nullptr, &attr, &error);
        if (stream_ == nullptr) {
            error_ = pa_strerror(error);
            return;
        }
        writer_ = std::thread([this] { write_loop(); });
        flasher_ = std::thread([this] { flash_loop(); });
    }
    ~BeepFlasher() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (writer_.joinable()) writer_.join();
        if (flasher_.joinable()) flasher_.join();
        if (stream_ != nullptr) pa_simple_free(stream_);
    }
    BeepFlasher(const BeepFlasher&) = delete;
    BeepFlasher& operator=(const BeepFlasher&) = delete;

    bool ok() const { return stream_ != nullptr && flash_.ok(); }
    const std::string& error() const { return error_; }

    // The moments the screen turned white so far.
    std::vector<Clock::time_point> flashes() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Waits for the next flash after `after` and returns its moment.
    std::optional<Clock::time_point> next_flash(Clock::time_point after) {
        std::unique_lock lock(mutex_);
        auto found = [&]() -> std::optional<Clock::time_point> {
            for (auto t : shown_)
                if (t > after) return t;
            return std::nullopt;
        };
        wake_.wait_for(lock, 10s, [&] { return found().has_value() || quit_; });
        return found();
    }

  private:
    void write_loop() {
        constexpr size_t kChunk = kRate / 100;  // 10 ms
        const int64_t every = kRate * kBeepEvery.count() / 1000;
        const int64_t beep = kRate * kBeepLength.count() / 1000;
        const int64_t first = kRate / 2;
        std::vector<int16_t> chunk(kChunk);
        int64_t written = 0;
        int64_t next_beep = first;
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (quit_) return;
            }
            for (size_t i = 0; i < kChunk; ++i) {
                const int64_t n = written + static_cast<int64_t>(i);
                const int64_t in_period = (n - first) % every;
                const bool on = n >= first && in_period < beep;
                chunk[i] =
                    on ? static_cast<int16_t>(
                             16000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / kRate))
                       : 0;
            }
            int error = 0;
            if (pa_simple_write(stream_, chunk.data(), chunk.size() * 2, &error) < 0) return;
            written += kChunk;
            const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
            {
                std::lock_guard lock(mutex_);
                // The last frame written is heard after the latency.
                heard_end_ = Clock::now() + std::chrono::microseconds(latency);
                written_ = written;
                while (next_beep < written) {
                    planned_.push_back(next_beep);
                    next_beep += every;
                }
            }
            wake_.notify_all();
        }
    }

    // When the frame `position` is heard, by the player's latest word on its latency; the
    // server may change that latency while the beep waits in the buffer. Call with the lock.
    Clock::time_point heard_at(int64_t position) const {
        return heard_end_ - std::chrono::microseconds((written_ - position) * 1'000'000 / kRate);
    }

    void flash_loop() {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (planned_.empty()) {
                wake_.wait(lock);
                continue;
            }
            if (Clock::now() < heard_at(planned_.front())) {
                wake_.wait_until(lock, std::min(heard_at(planned_.front()), Clock::now() + 2ms));
                continue;
            }
            planned_.pop_front();
            lock.unlock();
            flash_.paint(true);
            const auto shown = Clock::now();
            std::this_thread::sleep_until(shown + kBeepLength);
            flash_.paint(false);
            lock.lock();
            shown_.push_back(shown);
            wake_.notify_all();
        }
    }

    RootFlasher flash_;
    pa_simple* stream_ = nullptr;
    std::string error_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int64_t> planned_;  // frame positions of the beeps still to be flashed
    Clock::time_point heard_end_{};
    int64_t written_ = 0;
    std::vector<Clock::time_point> shown_;
    bool quit_ = false;
    std::thread writer_;
    std::thread flasher_;
};

// Moments (seconds into the file) where the picture turns bright.
inline std::vector<double> flashes_in(const fs::path& file) {
    auto out = test::run_tool({"ffmpeg", "-v", "error", "-i", file.string(), "-an", "-vf",
                               "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-",
                               "-f", "null", "-"});
    EXPECT_EQ(out.exit_status, 0) << out.err;
    std::vector<double> found;
    std::istringstream lines(out.out);
    double time = 0;
    bool bright = false;
    for (std::string line; std::getline(lines, line);) {
        if (auto at = line.find("pts_time:"); at != std::string::npos) {
            time = std::stod(line.substr(at + 9));
        } else if (auto eq = line.find("YAVG="); eq != std::string::npos) {
            const double y = std::stod(line.substr(eq + 5));
            const bool now_bright = y > 128;
            if (now_bright && !bright) found.push_back(time);
            bright = now_bright;
        }
    }
    return found;
}

// Moments (seconds into the file) where a beep starts: the energy of 5 ms windows rises above a
// quarter of the beep's after at least 50 ms of quiet.
inline std::vector<double> beeps_in(const fs::path& file) {
    constexpr int kProbeRate = 8000;
    constexpr int kWindow = kProbeRate / 200;
    auto out = test::run_tool({"ffmpeg", "-v", "error", "-i", file.string(), "-vn", "-ac", "1",
                               "-ar", std::to_string(kProbeRate), "-f", "s16le", "-"});
    EXPECT_EQ(out.exit_status, 0) << out.err;
    const auto* samples = reinterpret_cast<const int16_t*>(out.out.data());
    const size_t count = out.out.size() / 2;
    std::vector<double> found;
    int quiet = 0;
    for (size_t w = 0; w + kWindow <= count; w += kWindow) {
        double energy = 0;
        for (size_t i = w; i < w + kWindow; ++i) energy += double(samples[i]) * samples[i];
        const double rms = std::sqrt(energy / kWindow);
        if (rms > 16000 * 0.7 / 4) {
            if (quiet >= 10) found.push_back(static_cast<double>(w) / kProbeRate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

inline double stream_duration(const fs::path& file, const std::string& type) {
    auto out = test::run_tool({"ffprobe", "-v", "error", "-select_streams",
                               type == "video" ? "v:0" : "a:0", "-show_entries", "stream=duration",
                               "-of", "csv=p=0", file.string()});
    EXPECT_EQ(out.exit_status, 0) << out.err;
    try {
        return std::stod(out.out);
    } catch (...) {
        return 0;
    }
}

}  // namespace zelvio::sync_fixture
