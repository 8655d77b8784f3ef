#pragma once

// PulseAudio backend of audio_input.h (also serves PipeWire desktops through pipewire-pulse):
// the default source is the default input device, its sample spec the default configuration,
// and the source list the list of input devices. Callers use the functions of audio_input.h;
// the classes below are the backend's own.

#include <memory>
#include <string>

#include "lib/result.h"
#include "platform/audio_input.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace zelvio::platform::pulse {

// One connection to the sound server, with its own main-loop thread. The thread ends when the
// last holder lets go. Its context may only be used with the main-loop lock held.
class PulseConnection {
  public:
    // Connects without spawning a server; error text from the server or the library.
    static Result<std::shared_ptr<PulseConnection>> connect();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    // Must not run on the main-loop thread: it waits for that thread to end.
    ~PulseConnection();

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

    // The description of the context's last error. Call with the lock held.
    std::string last_error() const;

    // Waits, with the lock held, until the operation is done or cancelled, then releases it.
    // False when the operation could not be started (null) or was cancelled.
    bool wait_for(pa_operation* operation) const;

  private:
    PulseConnection() = default;

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

// Holds the main-loop lock of a connection for its scope.
class MainloopLock {
  public:
    explicit MainloopLock(const PulseConnection& connection);
    ~MainloopLock();
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

  private:
    pa_threaded_mainloop* mainloop_;
};

// Builds a record stream on `source_name`, started corked. Defined in audio_pulse_stream.cpp.
Result<std::unique_ptr<AudioInputStream>> build_record_stream(
    std::shared_ptr<PulseConnection> connection, const std::string& source_name, uint16_t channels,
    uint32_t sample_rate, AudioDataCallback on_data, AudioErrorCallback on_error);

}  // namespace zelvio::platform::pulse
