/*
 * Launches the program through a shell with its own home folder and a free debugging port, then
 * drives it by running a Node script that evaluates JavaScript in its pages. The constructor
 * changes this process's environment before spawning, so the child inherits it. Tests should call
 * wait_until_ready before other page calls, because the bridge appears some time after the process
 * starts. The exit status is collected once and kept, and the liveness checks and the destructor
 * all rely on that stored value.
 */
#include "running_app.h"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace zelvio::test {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

RunningApp::RunningApp(const fs::path& home,
                       const std::map<std::string, std::optional<std::string>>& env)
    : home_(home), port_(free_tcp_port()) {
    // Also creates home itself, which the shell needs for its two log files.
    fs::create_directories(home / "tmp");
    auto set = [this](const std::string& name, std::optional<std::string> value) {
        // Stored in the object so that the settings outlive the constructor.
        env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    };
    set("HOME", home.string());
    set("XDG_CONFIG_HOME", (home / ".config").string());
    set("XDG_DATA_HOME", (home / ".local/share").string());
    set("XDG_CACHE_HOME", (home / ".cache").string());
    set("TMPDIR", (home / "tmp").string());
    set("ZELVIO_LOG", std::nullopt);
    set("NO_COLOR", "1");
    set("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(port_));
    // Chromium's sandbox cannot run as root, which is how CI runs.
    set("QTWEBENGINE_DISABLE_SANDBOX", "1");
    for (const auto& [name, value] : env) set(name, value);
    // The arguments after the script become $0, $1 and $2, so paths with spaces need no quoting.
    // exec replaces the shell, making pid_ the program itself for signals and exit status.
    pid_ = spawn_background({"sh", "-c", "exec \"$0\" >\"$1\" 2>\"$2\"", ZELVIO_PROGRAM,
                             (home / "stdout.log").string(), (home / "stderr.log").string()});
}

RunningApp::~RunningApp() {
    // A process already reaped must not be signalled, since its pid may have been reused.
    if (!exit_status()) stop_process(pid_);
}

std::optional<int> RunningApp::exit_status() const {
    // A child can be reaped only once, so the first result is kept. The pid test also keeps
    // waitpid from getting -1, which means any child.
    if (exit_status_ || pid_ <= 0) return exit_status_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    // For example, death by SIGTERM (15) gives 143.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
}

std::string RunningApp::standard_output() const { return read_text(home_ / "stdout.log"); }
std::string RunningApp::standard_error() const { return read_text(home_ / "stderr.log"); }

bool RunningApp::wait_until_ready(std::chrono::seconds limit) {
    // The polling also stops when the program dies, so the final alive() separates that from being
    // ready.
    return eventually(
        [this] {
            if (!alive()) return true;  // no use waiting; the caller sees alive() false
            auto r = eval("index.html",
                          "window.__ZELVIO_INTERNALS__ ? "
                          "window.__ZELVIO_INTERNALS__.invoke('get_recording_status').then(() => true) : false");
            return r.ok && r.value == true;
        },
        limit) && alive();
}

RunningApp::Evaluated RunningApp::eval(const std::string& url_suffix,
                                       const std::string& expression) const {
    const ToolResult r =
        run_tool({"node", ZELVIO_CDP_EVAL, std::to_string(port_), url_suffix, expression});
    Evaluated out;
    if (r.exit_status != 0) {
        out.error = r.err;
        return out;
    }
    // With exceptions off, bad text yields a discarded value instead of a throw.
    out.value = nlohmann::json::parse(r.out, nullptr, false);
    out.ok = !out.value.is_discarded();
    if (!out.ok) out.error = "not JSON: " + r.out;
    return out;
}

nlohmann::json RunningApp::main(const std::string& expression) const {
    auto r = eval("index.html", expression);
    EXPECT_TRUE(r.ok) << expression << "\n -> " << r.error;
    return r.value;
}

// Blank lines are kept, and a final line feed adds no extra entry: "a\n\nb\n" gives three lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace zelvio::test
