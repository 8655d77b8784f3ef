// The per-frame work of the capture loop at 1920 x 1080, split into its steps. At 60 frames per
// second a frame has 16 ms; grab, conversion and file together should stay well under that.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "encoder/bmp_frame.h"
#include "platform/screen_capture.h"
#include "platform/temp_dirs.h"
#include "recorder/frame_grab.h"
#include "test_support.h"

namespace {

using namespace zelvio;

// Frames go to new files as in a recording; every this many frames the folder is emptied, as
// a segment encode does, outside the measured time.
constexpr uint32_t kFramesPerSegment = 240;

test::TempDir& frames_dir() {
    static test::TempDir dir("zelvio-bench-frames");
    return dir;
}

void empty_frames_dir() {
    for (const auto& entry : std::filesystem::directory_iterator(frames_dir().path())) {
        std::filesystem::remove(entry.path());
    }
}

void next_number(benchmark::State& state, uint32_t& number) {
    if (++number < kFramesPerSegment) return;
    state.PauseTiming();
    empty_frames_dir();
    number = 0;
    state.ResumeTiming();
}

RgbFrame sample_frame() {
    auto frame = grab_frame(std::nullopt, std::nullopt);
    if (!frame) std::abort();
    return std::move(*frame);
}

void require_full_hd(benchmark::State& state) {
    auto frame = grab_frame(std::nullopt, std::nullopt);
    if (!frame) {
        state.SkipWithError(frame.error().c_str());
    } else if (frame->width != 1920 || frame->height != 1080) {
        state.SkipWithError("the first monitor is not 1920 x 1080");
    }
}

// The server's copy of the monitor into shared memory, nothing else.
void BM_ScreenCaptureOnly(benchmark::State& state) {
    require_full_hd(state);
    auto capture = thread_screen_capture();
    auto monitors = (*capture)->monitors();
    for (auto _ : state) {
        auto image = (*capture)->capture(monitors->front().area);
        benchmark::DoNotOptimize(image);
    }
}

// grab_frame: fresh monitor list, capture, conversion to RGB.
void BM_GrabFrame(benchmark::State& state) {
    require_full_hd(state);
    for (auto _ : state) {
        auto frame = grab_frame(std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(frame);
    }
}

void BM_WriteBmpFrame(benchmark::State& state) {
    require_full_hd(state);
    const RgbFrame frame = sample_frame();
    empty_frames_dir();
    uint32_t number = 0;
    for (auto _ : state) {
        auto written = write_bmp_frame(frames_dir().path(), number, frame);
        if (!written) state.SkipWithError(written.error().c_str());
        next_number(state, number);
    }
}

// What the capture loop does for one frame.
void BM_GrabAndWriteFrame(benchmark::State& state) {
    require_full_hd(state);
    empty_frames_dir();
    uint32_t number = 0;
    for (auto _ : state) {
        auto frame = grab_frame(std::nullopt, std::nullopt);
        auto written = write_bmp_frame(frames_dir().path(), number, *frame);
        if (!written) state.SkipWithError(written.error().c_str());
        next_number(state, number);
    }
}

// The look at the temporary folder's free space that the capture loop takes before each frame
// file; its budget is well under a frame file's write.
void BM_SpaceCheck(benchmark::State& state) {
    for (auto _ : state) {
        auto space = file_system_space(frames_dir().path());
        if (!space) state.SkipWithError("statvfs failed");
        benchmark::DoNotOptimize(space);
    }
}

void per_frame(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(15)->ReportAggregatesOnly();
}

BENCHMARK(BM_ScreenCaptureOnly)->Apply(per_frame);
BENCHMARK(BM_GrabFrame)->Apply(per_frame);
BENCHMARK(BM_WriteBmpFrame)->Apply(per_frame);
BENCHMARK(BM_GrabAndWriteFrame)->Apply(per_frame);
BENCHMARK(BM_SpaceCheck)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::TestXvfb> xvfb;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        xvfb.emplace(1920, 1080, 24);
        if (!xvfb->ok()) return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
