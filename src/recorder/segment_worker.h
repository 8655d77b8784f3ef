#pragma once
// The background encoder of one recording: the capture loop hands it each finished segment's
// frame folder and goes straight on grabbing, while FFmpeg turns the folders into segment files
// one at a time, in order, on the thread "zelvio-encode" at a lower CPU priority. Each saved
// file then gets its stretch of the sound as soon as the WAV file holds it, so a program that
// ends before the stop is over still leaves the earlier files complete.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "lib/events.h"
#include "recorder/recorder_state.h"

namespace zelvio {

// One finished segment waiting for its encode.
struct SegmentJob {
    std::filesystem::path frames_dir;
    uint64_t frames = 0;
    // The stretch of the recording it shows, in recorded time from the recording's origin.
    SteadyDuration offset{};
    SteadyDuration length{};
    // The segment's file number (0: the recording's first file), taken when it is handed over
    // and kept through every try, so a retry never writes under another segment's name.
    std::optional<uint32_t> number;
};

// What the worker did by the time the recording stops.
struct SegmentWorkResult {
    // The segment files written, in order, with their stretches.
    std::vector<SavedSegment> saved;
    // Those of `saved` that already hold their sound.
    std::vector<std::filesystem::path> with_sound;
    // Segments whose encode failed even when tried again at the stop; their frames stay.
    std::vector<SegmentJob> kept;
};

class SegmentEncodeWorker {
  public:
    // `threads` limits FFmpeg's threads, so it leaves the capture room on a busy machine.
    // `sound` (null without sound) tells how far the WAV file has been written.
    SegmentEncodeWorker(std::shared_ptr<Encoder> encoder, std::shared_ptr<EventEmitter> events,
                        unsigned threads, std::shared_ptr<SoundProgress> sound = nullptr);
    SegmentEncodeWorker(const SegmentEncodeWorker&) = delete;
    SegmentEncodeWorker& operator=(const SegmentEncodeWorker&) = delete;

    // Gives the job its file number and queues it, then returns at once; the first call starts
    // the thread. A thread that cannot be started leaves the jobs queued for finish(), which
    // then encodes them itself. Segments whose encode failed are tried again, before this one,
    // so files stay in order.
    static void hand_over(const std::shared_ptr<SegmentEncodeWorker>& worker, SegmentJob job);

    // Waits for the running and queued encodes, tries every failed one once more, gives the
    // saved files whose sound is written (or, within a few seconds, gets written) their sound,
    // ends the thread and answers what was done. Called once, by the stop.
    SegmentWorkResult finish();

    // True while a job is queued or being encoded: its frames will soon be freed.
    bool busy() const;
    // True when an encode failed and its frames wait for the next try.
    bool has_failed() const;

    // The last successful encode, for the space guard's estimates; nothing before the first.
    struct EncodeStats {
        uint64_t frames = 0;
        SteadyDuration took{};
        uint64_t file_bytes = 0;          // its segment file
        uint64_t largest_file_bytes = 0;  // the largest segment file so far
    };
    std::optional<EncodeStats> last_encode() const;

  private:
    void run();
    // Encodes one job and files its result; `lock` is released meanwhile.
    void encode(SegmentJob job, std::unique_lock<std::mutex>& lock);
    // Whether the WAV file holds the whole stretch of `segment` (or never will hold more).
    bool sound_reached(const SavedSegment& segment) const;
    // Merges the sound of the first file waiting for it; `lock` is released meanwhile.
    void merge_first(std::unique_lock<std::mutex>& lock);

    const std::shared_ptr<Encoder> encoder_;
    const std::shared_ptr<EventEmitter> events_;
    const unsigned threads_;
    const std::shared_ptr<SoundProgress> sound_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SegmentJob> queue_;
    std::vector<SegmentJob> failed_;
    std::vector<SegmentJob> kept_;
    std::vector<SavedSegment> saved_;
    // Saved files still waiting for their sound, in order.
    std::deque<SavedSegment> unsounded_;
    std::vector<std::filesystem::path> with_sound_;
    std::optional<SegmentJob> running_;
    std::optional<EncodeStats> last_encode_;
    bool thread_started_ = false;
    bool thread_done_ = false;
    bool closing_ = false;
};

// The worker of the recording whose encoder lock `slot` is (called under that lock): it takes
// the slot's encoder and sound.
std::shared_ptr<SegmentEncodeWorker> make_segment_worker(const EncoderSlot& slot,
                                                         std::shared_ptr<EventEmitter> events);

// FFmpeg's thread count for background encodes: half the processor's cores, at least one.
unsigned background_encode_threads();

}  // namespace zelvio
