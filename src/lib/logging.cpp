/*
 * Filters, formats and writes log lines for the whole process. Filter text is parsed into
 * directives, which the installed logger holds for the rest of the run. Each write first hands the
 * event to the live captures, then asks the filter, and only then formats and prints. One global
 * mutex covers the logger, the capture list and the output, so lines from different threads do not
 * mix. Until a logger is installed, events reach captures only.
 */
#include "lib/logging.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace zelvio::log {
namespace {

struct Logger {
    Options options;
};

std::mutex g_mutex;  // guards g_logger, g_captures and the writes to stdout
std::unique_ptr<Logger> g_logger;
std::vector<ScopedCapture*> g_captures;

// A level name; `off` is Level value 0. Returns false when the text names no level.
bool parse_level(std::string_view text, std::optional<Level>& out) {
    std::string lower;
    for (char c : text) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    static constexpr std::pair<std::string_view, int> kNames[] = {
        {"off", 0}, {"error", 1}, {"warn", 2}, {"info", 3}, {"debug", 4}, {"trace", 5}};
    for (const auto& [name, value] : kNames) {
        if (lower == name) {
            // "off" is a successful parse that yields an empty level, so callers must look at the
            // return value, not at `out`, to detect a bad name.
            out = value == 0 ? std::nullopt : std::optional<Level>(static_cast<Level>(value));
            return true;
        }
    }
    return false;
}

// Refuses '=' and inner spaces, which makes a mistyped directive fail the parse instead of
// becoming a target that matches nothing.
bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::all_of(target.begin(), target.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
               c == '.';
    });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values past
// U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        uint32_t code = lead;
        uint32_t min = 0;
        if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07u;
            // The smallest code point that needs this many bytes. The check after decoding uses it
            // to refuse overlong forms: C0 80 decodes to 0, below 0x80.
            min = 0x10000;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
            min = 0x800;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1Fu;
            min = 0x80;
        } else if (lead >= 0x80) {
            // Reached by a continuation byte in lead position and by F8 to FF, which start no
            // sequence.
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string_view level_color(Level level) {
    switch (level) {
        case Level::error: return "\x1b[31m";
        case Level::warn: return "\x1b[33m";
        case Level::info: return "\x1b[32m";
        case Level::debug: return "\x1b[34m";
        case Level::trace: return "\x1b[35m";
    }
    return "";
}

}  // namespace

std::string_view level_column(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return " WARN";
        case Level::info: return " INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "     ";
}

bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // Targets match as plain prefixes, so "zelvio" also covers "zelvio_lib::gif". With
        // "zelvio=info,zelvio_lib::gif=off" the longer target decides and the GIF lines stay
        // silent. Because of >=, the later of two equally long matches wins.
        if (target.substr(0, d.target.size()) == d.target &&
            (best == nullptr || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    // Levels grow with verbosity: warn (2) passes a limit of info (3), debug (4) does not. An
    // event that no directive matches is not written.
    return best != nullptr && best->max_level.has_value() && level <= *best->max_level;
}

std::optional<Filter> parse_filter(std::string_view text) {
    std::vector<Directive> directives;
    while (true) {
        const auto comma = text.find(',');
        std::string_view piece = trim(text.substr(0, comma));
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                std::optional<Level> level;
                // A bare word is tried as a level first: "debug" sets the limit for every target,
                // while "zelvio_lib" becomes a target with everything up to trace enabled.
                if (parse_level(piece, level)) {
                    directives.push_back({"", level});
                } else if (valid_target(piece)) {
                    directives.push_back({std::string(piece), Level::trace});
                } else {
                    return std::nullopt;
                }
            } else {
                std::string_view target = trim(piece.substr(0, eq));
                std::optional<Level> level;
                // Only the first '=' splits, so "a=b=c" fails on the level "b=c"; "=info" fails on
                // its empty target and "a=" on its empty level.
                if (!parse_level(trim(piece.substr(eq + 1)), level) || !valid_target(target)) {
                    return std::nullopt;
                }
                directives.push_back({std::string(target), level});
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return Filter(std::move(directives));
}

Filter filter_from_env_value(const char* value) {
    if (value != nullptr) {
        if (auto parsed = parse_filter(value)) return *parsed;
    }
    // Dereferenced unchecked, so kDefaultFilter must remain a text that parse_filter accepts.
    return *parse_filter(kDefaultFilter);
}

bool color_from_env_value(const char* no_color_value) {
    // A value that is not text at all counts as unset.
    return no_color_value == nullptr || *no_color_value == '\0' ||
           !is_valid_utf8(no_color_value);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, bool color) {
    std::string stamp = "<unknown time>";
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    // Floor rather than truncation keeps times before 1970 right: -0.5 s becomes second -1 plus
    // 500000 microseconds, and the remainder below is shifted to be non-negative to agree with it.
    const std::time_t secs = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(since_epoch).count());
    const long micros = static_cast<long>(since_epoch.count() % 1000000 + 1000000) % 1000000;
    std::tm utc{};
    if (gmtime_r(&secs, &utc) != nullptr) {
        stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                            utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                            micros);
    }
    if (!color) {
        return fmt::format("{} {} {}: {}", stamp, level_column(level), target, message);
    }
    return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}", stamp,
                       level_color(level), level_column(level), target, message);
}

bool install(Options options) {
    std::lock_guard lock(g_mutex);
    // The first logger stays; a later call changes neither its filter nor its colour setting.
    if (g_logger) return false;
    g_logger = std::make_unique<Logger>(Logger{std::move(options)});
    return true;
}

bool install_from_environment() {
    return install(Options{filter_from_env_value(std::getenv("ZELVIO_LOG")),
                           color_from_env_value(std::getenv("NO_COLOR"))});
}

bool enabled(Level level, std::string_view target) {
    std::lock_guard lock(g_mutex);
    // A live capture enables every level and target, since it records regardless of the filter.
    return !g_captures.empty() || (g_logger && g_logger->options.filter.enabled(level, target));
}

void write(Level level, std::string_view target, std::string_view message) {
    // Taken before the lock, so the stamp tells when the event happened and not when its thread
    // got its turn.
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(g_mutex);
    for (ScopedCapture* capture : g_captures) {
        // Runs with g_mutex held and takes the capture's own mutex second. record must therefore
        // never log, as that would lock g_mutex again on the same thread.
        capture->record({level, std::string(target), std::string(message)});
    }
    if (!g_logger || !g_logger->options.filter.enabled(level, target)) return;
    std::string line = format_line(now, level, target, message, g_logger->options.color);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed per line so that output sent to a pipe or file shows up at once and is not lost in
    // the buffer if the process dies.
    std::fflush(stdout);
}

struct ScopedCapture::Impl {
    mutable std::mutex mutex;
    std::vector<CapturedLine> lines;
};

ScopedCapture::ScopedCapture() : impl_(new Impl) {
    std::lock_guard lock(g_mutex);
    g_captures.push_back(this);
}

ScopedCapture::~ScopedCapture() {
    {
        // Unregistering under g_mutex waits for a write in progress; once the lock is released no
        // thread can reach this capture, and only then may impl_ be deleted.
        std::lock_guard lock(g_mutex);
        g_captures.erase(std::remove(g_captures.begin(), g_captures.end(), this),
                         g_captures.end());
    }
    delete impl_;
}

void ScopedCapture::record(const CapturedLine& line) {
    std::lock_guard lock(impl_->mutex);
    impl_->lines.push_back(line);
}

std::vector<CapturedLine> ScopedCapture::lines() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lines;
}

std::vector<std::string> ScopedCapture::messages(std::string_view target) const {
    std::vector<std::string> out;
    // lines() returns a copy, so the loop runs on a snapshot without holding the lock.
    for (const auto& line : lines()) {
        if (target.empty() || line.target == target) out.push_back(line.message);
    }
    return out;
}

bool ScopedCapture::contains(std::string_view message) const {
    for (const auto& line : lines()) {
        // Compares the whole message; a fragment of one does not count.
        if (line.message == message) return true;
    }
    return false;
}

}  // namespace zelvio::log
