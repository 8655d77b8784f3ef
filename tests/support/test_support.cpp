/*
 * Starts child processes with posix_spawnp and ties their lifetime, environment variables and
 * scratch folders to C++ objects. run_tool waits for a command and collects its output, while
 * spawn_background returns a process id that must later go to stop_process. The two server
 * fixtures build on these: the constructor starts a daemon, waits until it answers and points an
 * environment variable at it, and the destructor undoes both. A daemon that does not start leaves
 * ok() false instead of throwing. The environment belongs to the whole process, so overlapping
 * fixtures have to be nested.
 */
#include "test_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelvio::test {
namespace fs = std::filesystem;

namespace {

// The pointers borrow from the strings in `argv`, which must outlive the spawn call; the closing
// null marks the end of the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Does one read and appends nothing at end of file or on an error, so an unchanged string tells
// the caller to stop.
void drain(int fd, std::string& into) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<size_t>(n));
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& argv) {
    ToolResult result;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe descriptors out of the tool; the dup2 copies on 1 and
    // 2 lose that flag and survive.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = -1;
    auto args = c_argv(argv);
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read cannot report end of file and the loop below would
    // not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        // posix_spawnp returns its error number, so the text comes from rc and not from errno.
        result.err = std::strerror(rc);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    // Both pipes are watched together, because a tool that fills one pipe would block forever if
    // the parent were waiting on the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& f : fds) {
            if (f.fd < 0 || f.revents == 0) continue;
            std::string& sink = (&f == &fds[0]) ? result.out : result.err;
            char buf[65536];
            ssize_t n = read(f.fd, buf, sizeof buf);
            if (n > 0) {
                sink.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(f.fd);
                // poll skips negative descriptors, so a finished pipe stays in the array without
                // waking the loop again.
                f.fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool that exits with 3 gives 3; one ended by a signal gives -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

pid_t spawn_background(const std::vector<std::string>& argv,
                       const std::optional<fs::path>& log_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = log_file ? log_file->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in order, so descriptor 1 must be opened before it is copied. Sharing one
    // open file keeps stdout and stderr in the order written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    auto args = c_argv(argv);
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void stop_process(pid_t pid, int grace_ms) {
    // A failed spawn yields -1, and kill would take 0 or -1 as a whole group of processes, so
    // neither may get past here.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means the child has already been reaped, which leaves nothing to kill.
        if (r == pid || (r < 0 && errno == ECHILD)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait may block without a time limit.
    waitpid(pid, &status, 0);
}

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string p = path;
    size_t start = 0;
    // The `<=` lets a trailing empty entry count as the current directory. For "/bin:" the first
    // pass covers 0 to 4, the second starts at 5, equal to the size, and tests the bare name; then
    // start is 6 and the loop ends.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        fs::path candidate = fs::path(p.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TempDir::TempDir(const std::string& prefix) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            fs::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-" +
                                         std::to_string(rd() % 1000000));
        std::error_code ec;
        // False means the name is taken or creation failed; either way another random number is
        // tried, up to 100 times.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv can invalidate the pointer. An empty old_ means the
    // variable was unset, which differs from set to "".
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

TestXvfb::TestXvfb(int width, int height, int depth) : width_(width), height_(height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // The write end must survive exec so Xvfb can report the display it chose.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" +
                               std::to_string(depth);
    std::vector<std::string> argv = {"Xvfb",     "-displayfd", std::to_string(fds[1]),
                                     "-screen",  "0",          screen,
                                     "-nolisten", "tcp",       "-noreset",
                                     "+extension", "RANDR"};
    auto args = c_argv(argv);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, an Xvfb that dies early ends the pipe, and the empty chunk
    // stops the loop before the 20 seconds are up.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return;
    }
    pid_ = pid;
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&pfd, 1, 200) > 0) {
            std::string chunk;
            drain(fds[0], chunk);
            if (chunk.empty()) break;
            // The number may arrive in pieces, "1" and then "2\n", so only the newline shows that
            // it is complete.
            number += chunk;
            if (number.find('\n') != std::string::npos) break;
        }
    }
    close(fds[0]);
    try {
        // stoi ignores the newline, so "99\n" becomes 99; with no digits it throws, and ok() stays
        // false.
        display_number_ = std::stoi(number);
    } catch (...) {
        display_number_ = -1;
    }
    if (display_number_ >= 0) env_.emplace("DISPLAY", display());
}

TestXvfb::~TestXvfb() {
    env_.reset();
    stop_process(pid_);
}

TestPulse::TestPulse() {
    const fs::path runtime = dir_.path() / "runtime";
    fs::create_directories(runtime);
    const fs::path socket = dir_.path() / "native";
    server_ = "unix:" + socket.string();
    // Set before the spawn so that the daemon inherits it as well as the clients.
    env_runtime_.emplace("PULSE_RUNTIME_PATH", runtime.string());
    // Our daemon never leaves the test: no session bus, no cookie, anonymous local socket.
    std::vector<std::string> argv = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disable-shm=yes",
        "--log-target=stderr",
        "--load=module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1",
        "--load=module-null-sink sink_name=zelvio_null rate=48000 channels=2",
    };
    {
        // HOME changes only around the spawn: the daemon keeps its copy while the test gets its
        // own value back.
        ScopedEnv home("HOME", dir_.path().string());
        pid_ = spawn_background(argv, dir_.path() / "pulse.log");
    }
    if (pid_ <= 0) return;
    env_server_.emplace("PULSE_SERVER", server_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The socket appears some time after the spawn, so a successful query serves as the sign
        // of readiness.
        if (pactl({"info"}).exit_status == 0) {
            pactl({"set-default-source", "zelvio_null.monitor"});
            ok_ = wake_null_sink();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A fresh null sink renders in blocks of about two seconds until some client asks for less, so
// a capture that starts then hears nothing for up to two seconds. A low-latency playback of
// silence keeps it rendering in small steps; then we wait until its monitor really delivers.
bool TestPulse::wake_null_sink() {
    keepalive_pid_ = spawn_background({"pacat", "--server=" + server_, "--playback",
                                       "--latency-msec=20", "--raw", "--format=s16le",
                                       "--rate=48000", "--channels=2", "--device=zelvio_null",
                                       "/dev/zero"});
    if (keepalive_pid_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // parec would record without end, so timeout cuts it off; the exit status says nothing
        // here and only the captured bytes count.
        auto r = run_tool({"timeout", "0.3", "parec", "--server=" + server_, "--raw",
                           "--latency-msec=20", "--device=zelvio_null.monitor"});
        // Four bytes are one stereo frame of 16-bit samples.
        if (r.out.size() >= 4) return true;
    }
    return false;
}

TestPulse::~TestPulse() {
    // The playback client goes before its server. dir_ is destroyed after this body, so the daemon
    // has stopped before its socket and log are removed.
    stop_process(keepalive_pid_);
    env_server_.reset();
    env_runtime_.reset();
    stop_process(pid_);
}

ToolResult TestPulse::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"pactl", "--server=" + server_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

bool TestPulse::play_tone(int frequency_hz) {
    // The module stays loaded after pactl exits, so the tone goes on and a second call adds
    // another on top.
    return pactl({"load-module", "module-sine", "sink=zelvio_null",
                  "frequency=" + std::to_string(frequency_hz)})
               .exit_status == 0;
}

int free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port at bind; getsockname then reads which one.
    addr.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    // Closing releases the port for the caller to bind, but nothing reserves it in between.
    close(fd);
    return port;
}

}  // namespace zelvio::test
