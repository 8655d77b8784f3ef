// One recording through the real recorder on the current X display, for scripts/bench:
//   bench_road <fps> <seconds> <output-dir>
// prints key=value lines: frames, frames_per_s, capture_cpu_s, stop_s, stop_cpu_s, file.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/app_state.h"
#include "lib/events.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"

namespace {

class CountingEmitter : public zelvio::EventEmitter {
public:
    void emit(std::string_view event, std::string) override {
        if (event == "recording-progress") frames.fetch_add(1);
    }
    // Atomic, so emit may run on another thread than the one that reads the total.
    std::atomic<uint64_t> frames{0};
};

// User plus system time in seconds, e.g. 1 s and 500000 µs give 1.5. RUSAGE_SELF covers all
// threads of this process; RUSAGE_CHILDREN covers only children that have ended and been waited
// for.
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

}  // namespace

// Starts a recording, sleeps for the given time, stops it and prints the figures. Exit code 2
// means wrong arguments, 1 a failed start or stop; in both cases nothing goes to standard output.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_road <fps> <seconds> <output-dir>\n");
        return 2;
    }
    const auto fps = static_cast<uint32_t>(std::stoul(argv[1]));
    const double seconds = std::stod(argv[2]);

    zelvio::AppState app;
    zelvio::RecordConfig settings = zelvio::default_settings();
    settings.fps = fps;
    settings.output_dir = argv[3];
    settings.segment_interval_min = 0;
    // Sound is recorded only when PULSE_SERVER is set; an empty value counts as set.
    settings.record_system_audio = std::getenv("PULSE_SERVER") != nullptr;
    settings.record_microphone = false;
    zelvio::replace_settings(app, settings);

    auto state = zelvio::create_recorder_state();
    auto events = std::make_shared<CountingEmitter>();
    // Read before the start, so capture_cpu_s includes the cost of starting up, while the recorded
    // span begins only after it.
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    auto started = zelvio::start_recording(app, state, events);
    if (!started.has_value()) {
        std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
        return 1;
    }
    const auto began = std::chrono::steady_clock::now();
    // A duration of double keeps fractions, so an argument of 2.5 sleeps for two and a half
    // seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto stop_began = std::chrono::steady_clock::now();
    // Both CPU readings come before the stop: the first closes the capture figure, the second is
    // the baseline for the stop.
    const double capture_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    auto stopped = zelvio::stop_recording(state, *events);
    const auto stop_ended = std::chrono::steady_clock::now();
    if (!stopped.has_value()) {
        std::fprintf(stderr, "stop failed: %s\n", stopped.error().c_str());
        return 1;
    }
    const double recorded = std::chrono::duration<double>(stop_began - began).count();
    const uint64_t frames = events->frames.load();
    std::printf("frames=%llu\n", static_cast<unsigned long long>(frames));
    std::printf("frames_per_s=%.2f\n", static_cast<double>(frames) / recorded);
    std::printf("capture_cpu_s=%.2f\n", capture_cpu);
    std::printf("stop_s=%.2f\n", std::chrono::duration<double>(stop_ended - stop_began).count());
    // The children's total only grows, so the difference is the time of those reaped during the
    // stop. CPU time this process spends on the stop itself is not in it.
    std::printf("stop_cpu_s=%.2f\n", cpu_seconds(RUSAGE_CHILDREN) - children_before);
    std::printf("file=%s\n", stopped->c_str());
    return 0;
}
