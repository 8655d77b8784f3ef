/*
 * Starts a child program with its outputs connected to two pipes, collects both until end of file,
 * then reaps the child and decodes the bytes to valid UTF-8. The order matters: the parent's write
 * ends are closed before reading, and reading finishes before waiting. Descriptors and spawn
 * settings are held by small owning types, so an early return releases them. Separate helpers look
 * a program up in PATH and write an argument vector as a shell line.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

// Passed to posix_spawnp, so the child gets this process's environment. POSIX leaves the
// declaration of this variable to the program.
extern char** environ;

namespace zelvio {
namespace {

std::string system_error_text(int error_number) {
    return std::system_category().message(error_number);
}

// Owns a file descriptor; closes it once.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    // Closes the current descriptor before taking the new one. Called without an argument it
    // leaves -1, so a second reset or the destructor does not close a number that may have been
    // reused meanwhile.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// Returns 0 or the errno value; on failure both ends of the pipe stay as they were.
int open_pipe(Pipe& pipe) {
    int fds[2];
    // Close-on-exec, so that children started meanwhile by other threads do not hold our write
    // ends open and keep us waiting for an end of file that never comes.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    pipe.read_end.reset(fds[0]);
    pipe.write_end.reset(fds[1]);
    return 0;
}

// Reads both pipes until both report end of file; poll keeps either from filling up and
// stalling the child while we wait on the other.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
    std::array<char, 65536> buffer;
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        // poll ignores negative descriptors and sets their revents to 0, so a pipe that has
        // already been closed can stay in the array while the other is read.
        pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        Fd* owners[2] = {&out_fd, &err_fd};
        std::string* sinks[2] = {&out, &err};
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: when the writer closes, poll may report
            // POLLHUP alone, and the read that then returns 0 is what ends this stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                owners[i]->reset();
            }
        }
    }
    // Matters when poll failed and the loop stopped early: a child still writing then gets an
    // error instead of blocking on a full pipe, which would keep wait_for_exit waiting. After a
    // normal end both are already closed.
    out_fd.reset();
    err_fd.reset();
}

// Reaps the child, so no zombie remains, and starts again when a signal interrupts the wait. A
// normal exit gives the program's own status and a signal gives 128 plus its number, as shells do:
// SIGKILL (9) becomes 137. The result is -1 when waitpid fails and no status is known.
int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Pairs the init and destroy calls of the two spawn objects. Copying is disabled because two
// copies would destroy the same contents twice.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    // Must succeed before actions() and attributes() are passed to the spawn call. Returns 0 or an
    // error number. The child performs the file actions in the order they are added here.
    int prepare(int stdout_fd, int stderr_fd) {
        if (int rc = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null",
                                                      O_RDONLY, 0)) {
            return rc;
        }
        // The duplicate made by dup2 does not inherit close-on-exec, so descriptors 1 and 2
        // survive the exec while the original pipe ends disappear from the child.
        if (int rc = posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO)) {
            return rc;
        }
        if (int rc = posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO)) {
            return rc;
        }
        // The child starts with no blocked signals and default handling of the ones a host
        // program commonly ignores or blocks, whatever the calling thread has set.
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        // Ignored signals stay ignored across an exec. A child that inherited an ignored SIGPIPE,
        // for example, would not be ended by writing to a closed pipe.
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) {
            sigaddset(&defaults, sig);
        }
        posix_spawnattr_setsigmask(&attributes_, &empty);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        // The two signal sets take effect only through these flags; without them the spawn call
        // disregards both.
        return posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Compares ASCII ranges directly, so the locale has no influence, and bytes from 0x80 up count as
// not plain and lead to quoting.
bool is_plain_shell_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '%':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case '=':
        case '@':
        case '_':
            return true;
        default:
            return false;
    }
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program,
                                  const std::vector<std::string>& args) {
    Pipe out_pipe;
    Pipe err_pipe;
    if (int rc = open_pipe(out_pipe)) {
        return Err{system_error_text(rc)};
    }
    if (int rc = open_pipe(err_pipe)) {
        return Err{system_error_text(rc)};
    }

    SpawnSetup setup;
    if (int rc = setup.prepare(out_pipe.write_end.get(), err_pipe.write_end.get())) {
        return Err{system_error_text(rc)};
    }

    std::vector<char*> argv;
    // Two places more than the arguments: the program name in front, as argv[0] by convention, and
    // the closing null pointer. The entries point into the caller's strings, which must stay
    // unchanged until the spawn call returns.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp takes a name with a '/' as a path and searches PATH for any other.
    int rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                            environ);
    // The spawn functions return the error number themselves, so errno is not consulted.
    if (rc != 0) {
        return Err{system_error_text(rc)};
    }
    // The child has its own copies by now. If the parent kept these open, its reads would not
    // reach end of file and drain would not return.
    out_pipe.write_end.reset();
    err_pipe.write_end.reset();

    std::string out_bytes;
    std::string err_bytes;
    drain(out_pipe.read_end, err_pipe.read_end, out_bytes, err_bytes);
    // Waiting comes after draining, because a child blocked on a full pipe could not exit.
    int status = wait_for_exit(pid);
    return ProcessOutput{status, decode_utf8_lenient(out_bytes), decode_utf8_lenient(err_bytes)};
}

std::optional<std::string> find_program_in_path(std::string_view name) {
    // A name with a slash is a path already and is not subject to the PATH search.
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string search_path;
    if (const char* env = std::getenv("PATH")) {
        search_path = env;
    } else {
        // The same default the exec family uses when PATH is not set.
        size_t n = ::confstr(_CS_PATH, nullptr, 0);
        // The size from confstr includes the terminating null character, which the second resize
        // cuts off: a 13-character path list is reported as 14.
        if (n > 0) {
            search_path.resize(n);
            ::confstr(_CS_PATH, search_path.data(), n);
            search_path.resize(n - 1);
        }
    }
    size_t begin = 0;
    // The comparison includes the end position so that an empty last entry is seen. For "/bin:"
    // (size 5) the first round takes "/bin" and sets begin to 5, the second takes the empty entry
    // and sets it to 6, and the loop ends.
    while (begin <= search_path.size()) {
        size_t end = search_path.find(':', begin);
        if (end == std::string::npos) {
            end = search_path.size();
        }
        std::string folder = search_path.substr(begin, end - begin);
        std::string candidate;
        if (folder.empty()) {
            candidate = std::string(name);
        } else {
            candidate = folder;
            if (candidate.back() != '/') {
                candidate += '/';
            }
            candidate += name;
        }
        struct stat info {};
        // The regular-file test is needed because folders usually pass the X_OK check as well.
        // stat follows symbolic links, so a link to a program is accepted.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            // The "./" gives the result a slash, so run_process takes it as a path and does not
            // search PATH for it again.
            return folder.empty() ? "./" + candidate : candidate;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

std::string shell_quote(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        const std::string& arg = argv[i];
        // An empty argument has to be written as '' since it would otherwise vanish from the line.
        bool plain = !arg.empty();
        for (char c : arg) {
            if (!is_plain_shell_char(c)) {
                plain = false;
                break;
            }
        }
        if (plain) {
            line += arg;
            continue;
        }
        line += '\'';
        for (char c : arg) {
            if (c == '\'') {
                // A single quote cannot stand inside single quotes, so the quoting is closed, an
                // escaped quote added and the quoting opened again: it's becomes 'it'\''s'.
                line += "'\\''";
            } else {
                line += c;
            }
        }
        line += '\'';
    }
    return line;
}

std::string decode_utf8_lenient(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    size_t i = 0;
    const size_t size = bytes.size();
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte; the ranges keep
        // out overlong forms, surrogates and code points past U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Only bytes that can start a sequence get a length. Stray continuation bytes (0x80 to
        // 0xBF), 0xC0, 0xC1 and everything from 0xF5 up keep length 0 and are replaced one by one
        // below.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            high = 0x8F;
        }
        if (length == 0) {
            text += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        // Stops at the first byte that does not fit, or at the end of the input, with j on that
        // byte. Only the second byte has the narrowed range; later ones may be anything from 0x80
        // to 0xBF.
        for (size_t k = 1; k < length; ++k, ++j) {
            if (j >= size) {
                break;
            }
            const auto c = static_cast<unsigned char>(bytes[j]);
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (c < lo || c > hi) {
                break;
            }
        }
        if (j - i == length) {
            text.append(bytes.substr(i, length));
        } else {
            text += kReplacement;
        }
        // The byte that broke the sequence is not skipped but examined as a new lead byte. E2 82
        // 41 thus gives one U+FFFD followed by "A". ED A0 80 gives three, since A0 is already
        // outside the range after ED and the last two bytes cannot start a sequence.
        i = j;
    }
    return text;
}

}  // namespace zelvio
