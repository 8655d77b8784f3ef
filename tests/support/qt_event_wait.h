#pragma once
// Event-loop waits for tests of Qt objects (header only: only Qt tests include it).

#include <QCoreApplication>

#include <chrono>

namespace zelvio::test {

// Runs the event loop until `done` holds or `limit` passes; false when it never held.
template <typename Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets queued events settle, for checks that something did not happen.
inline void settle(std::chrono::milliseconds how_long = std::chrono::milliseconds(300)) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

}  // namespace zelvio::test
