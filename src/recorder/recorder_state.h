#pragma once
// The recorder's shared state: at most one recording at a time, and this record describes it.
// Created once at start-up and shared by reference counting (the shell holds one reference,
// every capture thread another for its whole life).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/record_config.h"
#include "encoder/encoder.h"
#include "recorder/guarded.h"
#include "recorder/segment_timing.h"

namespace zelvio {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyDuration = std::chrono::steady_clock::duration;

// One segment file written during a recording and the stretch of the recording it shows, in
// recorded time (pauses left out, as in the WAV file) from the recording's origin. At the stop
// each file gets that stretch of the sound.
struct SavedSegment {
    std::filesystem::path file;
    SteadyDuration offset{};
    SteadyDuration length{};
};

class SegmentEncodeWorker;

// How far a recording's sound has reached its WAV file. Written by the audio side, read by the
// segment encoder (to give a saved segment its sound as soon as that stretch is on disk) and by
// the stop (to tell the user when the file has no sound). Thread-safe.
struct SoundProgress {
    explicit SoundProgress(std::string wav) : wav_path(std::move(wav)) {}
    // The WAV file; never changes.
    const std::string wav_path;
    // Recorded time from the recording's origin, in nanoseconds, up to which the WAV file holds
    // the sound in the file (not only in a buffer) and its header describes it.
    std::atomic<int64_t> written_ns{0};
    // Set once nothing more will be written: the capture ended, or never started.
    std::atomic<bool> ended{false};
    // Why the recording has no sound, or lost part of it; empty while all is well.
    Guarded<std::optional<std::string>> failure;
};

// What the encoder lock guards: the recording's encoder record, the frame folder being filled
// and the hand-over of finished segments. It is held only for a frame write or a switch of
// folders, never while FFmpeg runs, so capture goes on while segments are encoded.
struct EncoderSlot {
    // Shared with the recording's background encoder.
    std::shared_ptr<Encoder> encoder;
    // The folder the capture loop writes into now: the record's frame folder, then a fresh
    // one (frames-2, frames-3, ...) after every segment step. Empty once the stop took it.
    std::filesystem::path frames_dir;
    // How many frame folders this recording has had.
    uint32_t folders = 1;
    // The moment the recording's sound starts from; offsets count from here.
    SteadyTime origin{};
    // Start of the stretch whose frames are in `frames_dir`; each segment ends where the
    // next begins, so the segments' stretches meet end to end.
    SteadyTime pending_since{};
    // Encodes the finished segments; made at the first segment step.
    std::shared_ptr<SegmentEncodeWorker> worker;
    // The recording's sound; null when no sound was asked for.
    std::shared_ptr<SoundProgress> sound;
};

// Knobs for tests only; the shell never sets them.
struct RecorderTestHooks {
    // When above 0, replaces the segment length of the settings (in milliseconds), so a test
    // gets several segments within seconds. Read at every frame, so a test can also hold the
    // next step off once it has the segments it needs.
    std::atomic<int64_t> segment_length_ms{0};
    // Makes the next starts fail as if no capture thread could be created.
    std::atomic<bool> fail_capture_thread_start{false};
};

// Fields are reached directly by their users, each under its guard. Stores to the atomics are
// sequentially consistent; no code path holds two of the mutex-guarded fields at once.
struct RecorderState {
    // The recording's own copy of the settings; written only by start_recording.
    Guarded<RecordConfig> settings{default_settings()};
    // The WAV file of the recording when sound is wanted.
    Guarded<std::optional<std::string>> wav_path;
    // The audio thread's stop flag (null: none), shared with that thread; set once, to true.
    Guarded<std::shared_ptr<std::atomic<bool>>> audio_stop;
    // Frames grabbed in the current segment; the next frame's number.
    std::atomic<uint64_t> segment_frames{0};
    // Frames of the current recording whose picture could not be written (a full disk, a
    // write error) and that show the picture before them instead; the stop tells the user.
    std::atomic<uint64_t> frames_not_written{0};
    // Start of the recording on the monotonic clock.
    Guarded<std::optional<SteadyTime>> started_at;
    // The encoder lock.
    Guarded<EncoderSlot> current_encoder;
    std::atomic<bool> is_recording{false};
    // While set, the capture loop grabs nothing and the audio thread drops the sound it gets.
    std::atomic<bool> is_paused{false};
    // The pauses of the current recording, in order, the last one open while it lasts. Held
    // only for a moment, never together with another lock of this record.
    Guarded<std::vector<PauseSpan>> pauses;
    // Set while a stop runs (on the main thread, or on the capture thread when the recording
    // stops itself), so that no start or second stop overlaps it.
    std::atomic<bool> stopping{false};

    RecorderTestHooks test_hooks;
};

// A state with the initial values: default settings, no recording, counter 0.
std::shared_ptr<RecorderState> create_recorder_state();

}  // namespace zelvio
