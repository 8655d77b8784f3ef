#pragma once
// Real services for integration tests: an X server, a sound server, temporary folders and a
// way to run command-line tools. Each service is started on construction and stopped by its
// process id on destruction.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvio::test {

struct ToolResult {
    int exit_status = -1;  // -1 when the tool could not be started or was killed
    std::string out;
    std::string err;
};

// Runs argv[0] (searched in PATH) with the given arguments, stdin from /dev/null, and waits.
ToolResult run_tool(const std::vector<std::string>& argv);

// Starts a program in the background. Output goes to `log_file` when given, else /dev/null.
pid_t spawn_background(const std::vector<std::string>& argv,
                       const std::optional<std::filesystem::path>& log_file = std::nullopt);
// SIGTERM, then SIGKILL after `grace_ms`; always reaps the child.
void stop_process(pid_t pid, int grace_ms = 2000);

bool have_program(const std::string& name);

// The whole content of a file, byte for byte (empty when it cannot be read).
std::string read_file_bytes(const std::filesystem::path& path);

// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zelvio-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the object's lifetime (unset when value is nullopt).
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Xvfb on a display it picks itself (-displayfd); DISPLAY points at it while the object lives.
class TestXvfb {
public:
    explicit TestXvfb(int width = 1920, int height = 1080, int depth = 24);
    ~TestXvfb();
    TestXvfb(const TestXvfb&) = delete;
    TestXvfb& operator=(const TestXvfb&) = delete;

    bool ok() const { return pid_ > 0 && display_number_ >= 0; }
    std::string display() const { return ":" + std::to_string(display_number_); }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    pid_t pid_ = -1;
    int display_number_ = -1;
    int width_, height_;
    std::optional<ScopedEnv> env_;
};

// A PulseAudio daemon of its own with a null sink "zelvio_null" (48000 Hz, stereo) whose
// monitor is the default source. PULSE_SERVER points at it while the object lives.
class TestPulse {
public:
    TestPulse();
    ~TestPulse();
    TestPulse(const TestPulse&) = delete;
    TestPulse& operator=(const TestPulse&) = delete;

    bool ok() const { return ok_; }
    std::string server() const { return server_; }
    // Plays a continuous sine tone into the null sink (so the default source hears it).
    bool play_tone(int frequency_hz = 440);
    // Runs pactl against this daemon.
    ToolResult pactl(const std::vector<std::string>& args) const;

private:
    bool wake_null_sink();

    TempDir dir_{"zelvio-pulse"};
    pid_t pid_ = -1;
    pid_t keepalive_pid_ = -1;
    bool ok_ = false;
    std::string server_;
    std::optional<ScopedEnv> env_server_;
    std::optional<ScopedEnv> env_runtime_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

}  // namespace zelvio::test
