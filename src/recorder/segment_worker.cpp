#include "recorder/segment_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "encoder/file_names.h"
#include "lib/logging.h"
#include "recorder/event_send.h"
#include "recorder/named_thread.h"
#include "recorder/segment_timing.h"

namespace zelvio {
namespace {

constexpr std::string_view kTarget = "zelvio_lib::recorder";
// Below the capture thread, so FFmpeg takes only the processor time capture leaves over.
constexpr int kEncodeNice = 10;
// How often a file waiting for its sound looks at the WAV file's progress.
constexpr auto kSoundPoll = std::chrono::milliseconds(100);
// At the stop, how long the files still waiting for their sound wait for the audio side to
// write it; the stop merges whatever is still waiting after that itself.
constexpr auto kSoundWaitAtStop = std::chrono::seconds(3);

// On Linux the nice value belongs to the thread, and the FFmpeg children it starts inherit it.
void lower_this_thread_priority() {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kEncodeNice);
}

}  // namespace

unsigned background_encode_threads() {
    // The core count may be reported as 0 when unknown, which gives 1 here; 8 cores give 4.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? cores / 2 : 1;
}

std::shared_ptr<SegmentEncodeWorker> make_segment_worker(const EncoderSlot& slot,
                                                         std::shared_ptr<EventEmitter> events) {
    return std::make_shared<SegmentEncodeWorker>(slot.encoder, std::move(events),
                                                 background_encode_threads(), slot.sound);
}

SegmentEncodeWorker::SegmentEncodeWorker(std::shared_ptr<Encoder> encoder,
                                         std::shared_ptr<EventEmitter> events, unsigned threads,
                                         std::shared_ptr<SoundProgress> sound)
    : encoder_(std::move(encoder)),
      events_(std::move(events)),
      threads_(threads),
      sound_(std::move(sound)) {}

void SegmentEncodeWorker::hand_over(const std::shared_ptr<SegmentEncodeWorker>& worker,
                                    SegmentJob job) {
    std::lock_guard lock(worker->mutex_);
    if (!job.number) {
        job.number = take_segment_number(*worker->encoder_);
    }
    // Segments that failed go first: a file never shows time before one it follows.
    for (auto& failed : worker->failed_) {
        worker->queue_.push_back(std::move(failed));
    }
    worker->failed_.clear();
    worker->queue_.push_back(std::move(job));
    if (!worker->thread_started_) {
        auto started = start_detached_thread("zelvio-encode", [worker] { worker->run(); });
        if (started) {
            worker->thread_started_ = true;
        } else {
            log::warn(kTarget, "启动分段编码线程失败（分段留到停止时编码）: {}", started.error());
        }
    }
    worker->changed_.notify_all();
}

void SegmentEncodeWorker::encode(SegmentJob job, std::unique_lock<std::mutex>& lock) {
    running_ = job;
    lock.unlock();
    const std::optional<std::string> rate;  // the set rate: every frame is one slot of it
    const auto began = std::chrono::steady_clock::now();
    auto file =
        encode_segment_folder(*encoder_, job.number.value_or(0), job.frames_dir, rate, threads_);
    const auto took = std::chrono::steady_clock::now() - began;
    if (file) {
        const std::string path = path_text(*file);
        log::info(kTarget, "分段已保存: {}", path);
        send_event(*events_, "segment-saved", json_string(path));
    }
    lock.lock();
    running_.reset();
    if (file) {
        std::error_code ec;
        const uint64_t bytes = std::filesystem::file_size(*file, ec);
        const uint64_t largest = last_encode_ ? last_encode_->largest_file_bytes : 0;
        last_encode_ =
            EncodeStats{job.frames, took, ec ? 0 : bytes, std::max(largest, ec ? 0 : bytes)};
        saved_.push_back({*file, job.offset, job.length});
        if (sound_) {
            unsounded_.push_back(saved_.back());
        }
        return;
    }
    if (closing_) {
        kept_.push_back(std::move(job));
    } else {
        // Wait for the next segment before trying again, and keep the later ones behind it.
        failed_.push_back(std::move(job));
        for (auto& later : queue_) {
            failed_.push_back(std::move(later));
        }
        queue_.clear();
    }
}

bool SegmentEncodeWorker::sound_reached(const SavedSegment& segment) const {
    const auto end =
        std::chrono::duration_cast<std::chrono::nanoseconds>(segment.offset + segment.length);
    return sound_->ended.load() || sound_->written_ns.load() >= end.count();
}

void SegmentEncodeWorker::merge_first(std::unique_lock<std::mutex>& lock) {
    const SavedSegment segment = unsounded_.front();
    unsounded_.pop_front();
    lock.unlock();
    const AudioSlice slice{seconds_of(segment.offset), seconds_of(segment.length)};
    auto merged = merge_audio(segment.file, sound_->wav_path, slice);
    if (merged) {
        log::info(kTarget, "音频合并完成: {}", path_text(*merged));
    } else {
        // The stop tries it once more.
        log::warn(kTarget, "音频合并失败（保留无音频视频）: {}", merged.error());
    }
    lock.lock();
    if (merged) {
        with_sound_.push_back(segment.file);
    }
}

void SegmentEncodeWorker::run() {
    lower_this_thread_priority();
    std::unique_lock lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> sound_deadline;
    while (true) {
        // Encodes first: they free the temporary folder, and their files are what matters most.
        if (!queue_.empty()) {
            SegmentJob job = std::move(queue_.front());
            queue_.pop_front();
            encode(std::move(job), lock);
            changed_.notify_all();
            continue;
        }
        if (!unsounded_.empty()) {
            if (sound_reached(unsounded_.front())) {
                merge_first(lock);
                continue;
            }
            if (closing_) {
                const auto now = std::chrono::steady_clock::now();
                if (!sound_deadline) {
                    sound_deadline = now + kSoundWaitAtStop;
                }
                if (now >= *sound_deadline) {
                    break;
                }
            }
            // The audio side does not signal; its progress is looked at now and then.
            changed_.wait_for(lock, kSoundPoll);
            continue;
        }
        if (closing_) {
            break;
        }
        changed_.wait(lock);
    }
    thread_done_ = true;
    changed_.notify_all();
}

SegmentWorkResult SegmentEncodeWorker::finish() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    queue_.insert(queue_.begin(), std::make_move_iterator(failed_.begin()),
                  std::make_move_iterator(failed_.end()));
    failed_.clear();
    changed_.notify_all();
    if (thread_started_) {
        changed_.wait(lock, [this] { return thread_done_; });
    } else {
        while (!queue_.empty()) {
            SegmentJob job = std::move(queue_.front());
            queue_.pop_front();
            encode(std::move(job), lock);
        }
    }
    return {saved_, with_sound_, kept_};
}

bool SegmentEncodeWorker::busy() const {
    std::lock_guard lock(mutex_);
    return running_.has_value() || !queue_.empty();
}

std::optional<SegmentEncodeWorker::EncodeStats> SegmentEncodeWorker::last_encode() const {
    std::lock_guard lock(mutex_);
    return last_encode_;
}

bool SegmentEncodeWorker::has_failed() const {
    std::lock_guard lock(mutex_);
    return !failed_.empty();
}

}  // namespace zelvio
