#include "shell/shell_emitter.h"

#include "shell/main_thread.h"

namespace zelvio::shell {

ShellEmitter::ShellEmitter(std::shared_ptr<MainThreadQueue> queue, Deliver deliver)
    : queue_(std::move(queue)), deliver_(std::move(deliver)) {}

void ShellEmitter::emit(std::string_view event, std::string payload_json) {
    // Also queued when called on the main thread, so that an event sent while a command runs
    // reaches the page after the events sent before it from other threads.
    queue_->post([deliver = deliver_, name = std::string(event),
                  payload = std::move(payload_json)] { deliver(name, payload); });
}

}  // namespace zelvio::shell
