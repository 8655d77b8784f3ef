#include "shell/main_thread.h"

#include <QMetaObject>
#include <QObject>

namespace zelvio::shell {

MainThreadQueue::MainThreadQueue(QObject* context) : context_(context) {}

bool MainThreadQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!context_) return false;
    // Queued calls to one thread run in the order they were posted.
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
    return true;
}

void MainThreadQueue::close() {
    std::lock_guard lock(mutex_);
    context_ = nullptr;
}

}  // namespace zelvio::shell
