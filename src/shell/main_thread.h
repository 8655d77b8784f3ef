#pragma once
// Hands work from any thread to the Qt main thread.

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace zelvio::shell {

// Shared by everything that may outlive the application (recording threads, worker threads
// of plug-ins): after close() posts are dropped instead of reaching a destroyed object.
class MainThreadQueue {
public:
    // `context` lives on the main thread until close() is called.
    explicit MainThreadQueue(QObject* context);

    // Runs `task` on the main thread at a later turn of its event loop, in posting order.
    // Thread-safe; returns false (dropping the task) after close().
    bool post(std::function<void()> task);

    // Main thread only.
    void close();

private:
    std::mutex mutex_;
    QObject* context_;
};

}  // namespace zelvio::shell
