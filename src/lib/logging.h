#pragma once
// Process-wide diagnostics: one text line per event on standard output.
// Every function here is thread-safe.

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvio::log {

enum class Level { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// "ERROR", " WARN", " INFO", "DEBUG", "TRACE": the name right-aligned in five characters.
std::string_view level_column(Level level);

// One directive of a filter: events whose target starts with `target` (plain text) and whose
// level is at most `max_level` are written. An empty target matches every event.
// `max_level` empty means "off" for that target.
struct Directive {
    std::string target;
    std::optional<Level> max_level;
};

class Filter {
public:
    Filter() = default;
    explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

    // The most specific (longest) matching target decides, as users of env-style filters expect.
    bool enabled(Level level, std::string_view target) const;
    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

inline constexpr std::string_view kDefaultFilter = "zelvio=info";

// Parses "target=level,level,...". Empty pieces are dropped; any piece that does not parse
// makes the whole text unusable (nullopt).
std::optional<Filter> parse_filter(std::string_view text);

// The filter for the value of the log-filter variable: unset (nullptr) or unparsable gives the
// default filter; an empty value gives a filter with no directives, which writes nothing.
Filter filter_from_env_value(const char* value);

// Colour codes are on unless `no_color_value` holds a non-empty, valid UTF-8 text.
bool color_from_env_value(const char* no_color_value);

// "2025-03-01T08:15:30.123456Z  INFO zelvio_lib::config: 配置已保存" (no line feed).
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, bool color);

struct Options {
    Filter filter;
    bool color = true;
};

// Installs the process-wide logger writing to standard output. Returns false when one is
// installed already.
bool install(Options options);

// Reads ZELVIO_LOG and NO_COLOR and installs the logger. Returns false when one is installed.
bool install_from_environment();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::debug, target, fmt::format(format, std::forward<Args>(args)...));
}

struct CapturedLine {
    Level level;
    std::string target;
    std::string message;
};

// Records every event written while it lives, whatever the filter says (for tests).
// Captures nest; each sees the events of its own lifetime.
class ScopedCapture {
public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<CapturedLine> lines() const;
    // Messages only, in order, for the given target (all targets when empty).
    std::vector<std::string> messages(std::string_view target = {}) const;
    bool contains(std::string_view message) const;

    void record(const CapturedLine& line);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace zelvio::log
