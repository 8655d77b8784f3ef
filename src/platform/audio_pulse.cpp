/*
 * Answers questions about PulseAudio sources by turning the library's asynchronous calls into
 * blocking ones. A caller connects, takes the main-loop lock, starts an operation with a lookup
 * struct on its own stack and sleeps in wait_for, while callbacks on the main-loop thread fill the
 * struct and signal. That lock guards the context and the structs alike. The free functions at the
 * end open a connection per call: the listing drops it on return, while a found default device
 * keeps it and shares it with the streams it builds.
 */
#include "platform/audio_pulse.h"

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvio::platform {
namespace pulse {

namespace {

constexpr const char* kClientName = "Kavrel Zelvio";

// Context state callback, run on the main-loop thread with its lock held. It wakes the wait in
// connect() and, because it stays installed afterwards, also a wait_for whose operation is
// cancelled when the connection fails. The 0 means the loop does not pause for the woken thread to
// accept.
void signal_mainloop(pa_context* /*context*/, void* mainloop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

// PulseAudio formats as the sample formats the rest of the program knows. The 24-bit formats
// count as 32-bit integers (their container or nearest kind), the companded 8-bit ones as the
// 16-bit samples they expand to. The server converts any of them to what a stream asks for.
std::optional<SampleFormat> sample_format_of(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return SampleFormat::U8;
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            return SampleFormat::I16;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            return SampleFormat::I32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return SampleFormat::F32;
        // Also takes PA_SAMPLE_INVALID, so default_input_config reports such a source as
        // unsupported.
        default:
            return std::nullopt;
    }
}

// Result slot shared between look_up_source and its callback. `spec` means something only when
// `found` is true.
struct SourceLookup {
    pa_threaded_mainloop* mainloop = nullptr;
    bool found = false;
    int error = PA_OK;
    pa_sample_spec spec{};
};

// A successful lookup calls this once with the source (eol 0) and once more as an end marker (eol
// above 0, no info); a failed one calls it with eol below 0. The spec is copied because `info` is
// valid only during the call.
void on_source_found(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
    auto* lookup = static_cast<SourceLookup*>(userdata);
    if (eol < 0) {
        lookup->error = pa_context_errno(context);
    } else if (eol == 0 && info != nullptr) {
        lookup->found = true;
        lookup->spec = info->sample_spec;
    }
    pa_threaded_mainloop_signal(lookup->mainloop, 0);
}

// Looks a source up by name. Call with the lock held. `found` false when there is none; `error`
// is then PA_ERR_NOENTITY for a name the server does not know, or why the lookup failed.
SourceLookup look_up_source(const PulseConnection& connection, const std::string& name) {
    SourceLookup lookup;
    lookup.mainloop = connection.mainloop();
    // The callback writes through &lookup, so this frame must not be left before wait_for has seen
    // the operation finish.
    pa_operation* operation = pa_context_get_source_info_by_name(connection.context(), name.c_str(),
                                                                 on_source_found, &lookup);
    // An error stored by the callback is kept, since a failed lookup can still count as a
    // completed operation; the context's error is read only when the callback gave none.
    if (!connection.wait_for(operation) && lookup.error == PA_OK) {
        lookup.error = pa_context_errno(connection.context());
    }
    return lookup;
}

// The source name is fixed at construction, so a later change of the server's default does not
// redirect this device.
class PulseInputDevice final : public AudioInputDevice {
  public:
    PulseInputDevice(std::shared_ptr<PulseConnection> connection, std::string source_name)
        : connection_(std::move(connection)), source_name_(std::move(source_name)) {}

    Result<AudioInputConfig> default_input_config() override {
        MainloopLock lock(*connection_);
        SourceLookup lookup = look_up_source(*connection_, source_name_);
        if (!lookup.found) {
            // PA_OK here means the lookup ended without a source and without an error; its text
            // would read as success, so the missing-entity text is used.
            return Err{pa_strerror(lookup.error == PA_OK ? PA_ERR_NOENTITY : lookup.error)};
        }
        std::optional<SampleFormat> format = sample_format_of(lookup.spec.format);
        if (!format || !pa_sample_spec_valid(&lookup.spec)) {
            return Err{std::string("unsupported sample format ") +
                       pa_sample_format_to_string(lookup.spec.format)};
        }
        // A source with PA_SAMPLE_S24LE, 48000 Hz and 2 channels gives {48000, 2, I32}.
        return AudioInputConfig{lookup.spec.rate, static_cast<uint16_t>(lookup.spec.channels),
                                *format};
    }

    Result<std::unique_ptr<AudioInputStream>> build_input_stream(
        uint16_t channels, uint32_t sample_rate, AudioDataCallback on_data,
        AudioErrorCallback on_error) override {
        return build_record_stream(connection_, source_name_, channels, sample_rate,
                                   std::move(on_data), std::move(on_error));
    }

  private:
    std::shared_ptr<PulseConnection> connection_;
    std::string source_name_;
};

// `answered` separates a failed request, which is an error, from a reply that names no default
// source, which leads to a null device.
struct ServerInfoLookup {
    pa_threaded_mainloop* mainloop = nullptr;
    bool answered = false;
    std::string default_source;
};

void on_server_info(pa_context* /*context*/, const pa_server_info* info, void* userdata) {
    auto* lookup = static_cast<ServerInfoLookup*>(userdata);
    if (info != nullptr) {
        lookup->answered = true;
        if (info->default_source_name != nullptr) {
            lookup->default_source = info->default_source_name;
        }
    }
    pa_threaded_mainloop_signal(lookup->mainloop, 0);
}

struct SourceListing {
    pa_threaded_mainloop* mainloop = nullptr;
    int error = PA_OK;
    std::vector<AudioSourceInfo> sources;
};

// Runs once per source and then once with the end marker. Each run signals, but wait_for checks
// the operation again and sleeps on until the whole list is in.
void on_source_listed(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
    auto* listing = static_cast<SourceListing*>(userdata);
    if (eol < 0) {
        listing->error = pa_context_errno(context);
    } else if (eol == 0 && info != nullptr) {
        AudioSourceInfo source;
        if (info->description != nullptr) {
            source.name = info->description;
        }
        // A source with an unusable spec stays in the list, just without a default format.
        if (pa_sample_spec_valid(&info->sample_spec)) {
            source.default_format =
                AudioSourceFormat{info->sample_spec.rate, info->sample_spec.channels};
        }
        listing->sources.push_back(std::move(source));
    }
    pa_threaded_mainloop_signal(listing->mainloop, 0);
}

}  // namespace

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect() {
    // The constructor is private, so std::make_shared cannot be used. From here each early return
    // leaves the cleanup to the destructor, which copes with a null main loop or context.
    std::shared_ptr<PulseConnection> connection(new PulseConnection());
    connection->mainloop_ = pa_threaded_mainloop_new();
    if (connection->mainloop_ == nullptr) {
        return Err{"cannot create the PulseAudio main loop"};
    }
    connection->context_ =
        pa_context_new(pa_threaded_mainloop_get_api(connection->mainloop_), kClientName);
    if (connection->context_ == nullptr) {
        return Err{"cannot create a PulseAudio context"};
    }
    // Set before connecting and before the thread starts, so no state change goes by without a
    // signal.
    pa_context_set_state_callback(connection->context_, signal_mainloop, connection->mainloop_);
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return Err{pa_strerror(pa_context_errno(connection->context_))};
    }
    if (pa_threaded_mainloop_start(connection->mainloop_) < 0) {
        return Err{"cannot start the PulseAudio main loop"};
    }
    // Declared after `connection`, so an error return unlocks before the destructor runs.
    MainloopLock lock(*connection);
    for (;;) {
        pa_context_state_t state = pa_context_get_state(connection->context_);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return Err{connection->last_error()};
        }
        // Waiting releases the lock while asleep and takes it again before returning. As the state
        // is checked under the lock, a change cannot slip in between the check and the wait.
        pa_threaded_mainloop_wait(connection->mainloop_);
    }
    return connection;
}

PulseConnection::~PulseConnection() {
    if (mainloop_ == nullptr) {
        return;
    }
    if (context_ != nullptr) {
        MainloopLock lock(*this);
        // Disconnecting changes the context's state, so the callback is removed first.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Stopping joins the main-loop thread, which needs the lock to finish; the scope above must
    // have released it. The context goes before the loop whose API it uses.
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

bool PulseConnection::wait_for(pa_operation* operation) const {
    if (operation == nullptr) {
        return false;
    }
    // One signal serves every waiter and callback of this loop, so waking up proves nothing by
    // itself and the state is read again.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pa_threaded_mainloop_wait(mainloop_);
    }
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

MainloopLock::MainloopLock(const PulseConnection& connection) : mainloop_(connection.mainloop()) {
    pa_threaded_mainloop_lock(mainloop_);
}

MainloopLock::~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }

}  // namespace pulse

Result<std::unique_ptr<AudioInputDevice>> default_input_device() {
    auto connection = pulse::PulseConnection::connect();
    if (!connection.has_value()) {
        return Err{connection.error()};
    }
    const pulse::PulseConnection& server = **connection;
    std::string source_name;
    {
        // The inner scope releases the lock before the connection is handed to the device.
        pulse::MainloopLock lock(server);
        pulse::ServerInfoLookup info;
        info.mainloop = server.mainloop();
        pa_operation* operation =
            pa_context_get_server_info(server.context(), pulse::on_server_info, &info);
        if (!server.wait_for(operation) || !info.answered) {
            return Err{server.last_error()};
        }
        if (info.default_source.empty()) {
            return std::unique_ptr<AudioInputDevice>{};
        }
        // The server may name a default that no longer exists.
        pulse::SourceLookup source = pulse::look_up_source(server, info.default_source);
        if (!source.found) {
            if (source.error == PA_ERR_NOENTITY) {
                return std::unique_ptr<AudioInputDevice>{};
            }
            return Err{pa_strerror(source.error)};
        }
        source_name = std::move(info.default_source);
    }
    return std::unique_ptr<AudioInputDevice>(
        new pulse::PulseInputDevice(std::move(*connection), std::move(source_name)));
}

Result<std::vector<AudioSourceInfo>> list_audio_sources() {
    auto connection = pulse::PulseConnection::connect();
    if (!connection.has_value()) {
        return Err{connection.error()};
    }
    const pulse::PulseConnection& server = **connection;
    pulse::MainloopLock lock(server);
    pulse::SourceListing listing;
    listing.mainloop = server.mainloop();
    pa_operation* operation =
        pa_context_get_source_info_list(server.context(), pulse::on_source_listed, &listing);
    if (!server.wait_for(operation) || listing.error != PA_OK) {
        // The text is built while the lock is still held, because it may read the context's error.
        return Err{pa_strerror(listing.error != PA_OK ? listing.error
                                                      : pa_context_errno(server.context()))};
    }
    return std::move(listing.sources);
}

}  // namespace zelvio::platform
