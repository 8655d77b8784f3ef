// Records a 1920x1080 Xvfb screen for 20 s at the set rate and reports how many frames per
// second reached the frame folder and how long the stop (final encode and sound merge) took.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "config/app_state.h"
#include "lib/events.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"
#include "test_support.h"

namespace zelvio {
namespace {

using namespace std::chrono_literals;

// Counts progress events without keeping them (a 20 s recording sends over a thousand).
class CountingEmitter : public EventEmitter {
  public:
    // Other events are ignored, so the total is the number of progress events and nothing else.
    void emit(std::string_view event, std::string) override {
        if (event == "recording-progress") frames.fetch_add(1);
    }
    std::atomic<uint64_t> frames{0};
};

// Records for 20 s at the rate given by the benchmark argument, then times the stop. The screen,
// sound server and folder are set up once; the recorder state and the frame counter are new in
// each iteration, so counts do not add up across runs.
void BM_Recording20s(benchmark::State& bench) {
    const auto fps = static_cast<uint32_t>(bench.range(0));
    test::TempDir tmp{"zelvio-bench"};
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::TestXvfb xvfb(1920, 1080, 24);
    test::TestPulse pulse;
    // The tone is tried only when both servers are up, since the test stops at the first failure.
    if (!xvfb.ok() || !pulse.ok() || !pulse.play_tone(440)) {
        bench.SkipWithError("Xvfb or PulseAudio did not start");
        return;
    }
    AppState app;
    RecordConfig settings = default_settings();
    settings.fps = fps;
    settings.output_dir = (tmp.path() / "out").string();
    settings.record_system_audio = true;
    settings.segment_interval_min = 0;
    replace_settings(app, settings);

    for (auto _ : bench) {
        auto state = create_recorder_state();
        auto events = std::make_shared<CountingEmitter>();
        if (!start_recording(app, state, events).has_value()) {
            bench.SkipWithError("start failed");
            return;
        }
        const auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(20s);
        // Taken before the stop, so the recorded span leaves out the final encode.
        const auto stop_began = std::chrono::steady_clock::now();
        auto stopped = stop_recording(state, *events);
        const auto stop_ended = std::chrono::steady_clock::now();
        if (!stopped.has_value()) {
            bench.SkipWithError(stopped.error().c_str());
            return;
        }
        const double recorded = std::chrono::duration<double>(stop_began - began).count();
        const double stop_secs = std::chrono::duration<double>(stop_ended - stop_began).count();
        // With UseManualTime this value is the iteration's time, which keeps the 20 s sleep out of
        // the result.
        bench.SetIterationTime(stop_secs);
        bench.counters["set_fps"] = fps;
        bench.counters["frames"] = static_cast<double>(events->frames.load());
        // Divided by the measured span and not by 20, because sleep_for may overrun: 1206 frames
        // in 20.1 s are 60 per second.
        bench.counters["frames_per_s"] = static_cast<double>(events->frames.load()) / recorded;
        bench.counters["stop_s"] = stop_secs;
    }
}

// One iteration for each rate, as the library would otherwise choose the number of runs itself.
BENCHMARK(BM_Recording20s)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zelvio

BENCHMARK_MAIN();
