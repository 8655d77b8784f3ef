#pragma once
// The real program, started for a test on the test's own display, with remote debugging on a
// loopback port, and driven through its pages with a small DevTools client (cdp_eval.mjs).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace zelvio::test {

class RunningApp {
public:
    // Starts the program with HOME, the XDG folders and TMPDIR inside `home`; standard output
    // and standard error go to files there. The environment (DISPLAY, PULSE_SERVER) is taken
    // from the caller.
    // `env` is set on top (a value of nullopt unsets the variable); by default ZELVIO_LOG is
    // unset and NO_COLOR is "1".
    explicit RunningApp(const std::filesystem::path& home,
                        const std::map<std::string, std::optional<std::string>>& env = {});
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    bool alive() const { return !exit_status().has_value(); }
    // Once the program has ended: its exit status (128 + the signal for a signal).
    std::optional<int> exit_status() const;

    std::string standard_output() const;
    std::string standard_error() const;

    // Waits until the main page answers a command over the bridge.
    bool wait_until_ready(std::chrono::seconds limit = std::chrono::seconds(60));

    // The JSON value of `expression` in the page whose URL ends with `url_suffix`, or the
    // page's error text.
    struct Evaluated {
        bool ok = false;
        nlohmann::json value;
        std::string error;
    };
    Evaluated eval(const std::string& url_suffix, const std::string& expression) const;
    // eval in the main page; fails the test when the page throws.
    nlohmann::json main(const std::string& expression) const;

private:
    std::filesystem::path home_;
    int port_;
    pid_t pid_ = -1;
    mutable std::optional<int> exit_status_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Every line a tool printed, split at line feeds.
std::vector<std::string> lines_of(const std::string& text);

// Polls `condition` every 100 ms until it holds or `limit` has passed.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace zelvio::test
