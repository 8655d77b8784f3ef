/*
 * Runs a callable on a detached thread whose wrapper names it and logs escaping exceptions.
 */
#include "recorder/named_thread.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/logging.h"

namespace zelvio {

Result<void> start_detached_thread(std::string name, std::function<void()> body) {
    try {
        // Name and body are captured by value because the thread may outlive this call.
        std::thread thread([name, body = std::move(body)]() noexcept {
            // Linux refuses names above 15 bytes, leaving the old name in place.
            pthread_setname_np(pthread_self(), name.c_str());
            try {
                body();
            } catch (const std::exception& e) {
                log::error("zelvio_lib::recorder", "线程 {} 异常结束: {}", name, e.what());
            } catch (...) {
                log::error("zelvio_lib::recorder", "线程 {} 异常结束", name);
            }
        });
        thread.detach();
    } catch (const std::system_error& e) {
        return Err{e.code().message()};
    }
    return {};
}

}  // namespace zelvio
