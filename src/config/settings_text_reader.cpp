// Reading the record from JSON text (the settings file). Events arrive in the order of the
// text, so repeated members are caught and the first refused member in the text is reported;
// numbers keep their form (30 is an integer, 30.0 is not).
#include <fmt/format.h>

#include <iterator>
#include <optional>

#include "config/settings_json.h"
#include "config/settings_rules.h"

namespace zelvio {
namespace {

using json = nlohmann::json;
using Kind = JsonToken::Kind;

// Walks the text and remembers how far the parser has read, for the position in failures.
class TrackingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        ++at_;
        if (at_ > *furthest_) {
            *furthest_ = at_;
        }
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_;
    const char** furthest_;
};

class SettingsEvents {
  public:
    explicit SettingsEvents(std::string_view text) : text_(text), furthest_(text.data()) {}

    const char** furthest() { return &furthest_; }
    bool finished() const { return root_closed_; }
    const std::optional<std::string>& failure() const { return failure_; }
    Result<RecordConfig> take() { return record_.finish(); }

    // Failures found at the place the parser has reached.
    bool fail(std::string message) {
        return fail_at(static_cast<size_t>(furthest_ - text_.data()), std::move(message));
    }
    bool fail_at(size_t offset, std::string message) {
        size_t line = 1;
        size_t line_start = 0;
        for (size_t i = 0; i < offset && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        failure_ = fmt::format("{} at line {} column {}", message, line, offset - line_start);
        return false;
    }

    // nlohmann's SAX interface.
    bool null() { return value(token(Kind::null)); }
    bool boolean(bool v) {
        JsonToken t = token(Kind::boolean);
        t.boolean = v;
        return value(t);
    }
    bool number_integer(json::number_integer_t v) {
        // Non-negative integers arrive as unsigned, so a signed zero was written "-0", which
        // is read as the floating point -0.0 (no integer field takes it).
        if (v == 0) {
            JsonToken t = token(Kind::floating);
            t.float_value = -0.0;
            return value(t);
        }
        JsonToken t = token(Kind::signed_integer);
        t.signed_value = v;
        return value(t);
    }
    bool number_unsigned(json::number_unsigned_t v) {
        JsonToken t = token(Kind::unsigned_integer);
        t.unsigned_value = v;
        return value(t);
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        JsonToken t = token(Kind::floating);
        t.float_value = v;
        return value(t);
    }
    bool string(json::string_t& v) {
        JsonToken t = token(Kind::string);
        t.text = v;
        return value(t);
    }
    bool binary(json::binary_t&) { return value(token(Kind::bytes)); }
    bool start_object(std::size_t) { return value(token(Kind::map)); }
    bool start_array(std::size_t) { return value(token(Kind::sequence)); }

    bool key(json::string_t& key) {
        if (skip_depth_ > 0) {
            return true;
        }
        // Only the record's own members have keys outside skipped values.
        pending_ = RecordAssembler::field_index(key);
        if (!pending_) {
            skip_next_ = true;
        } else if (record_.seen(*pending_)) {
            return fail(fmt::format("duplicate field `{}`", key));
        }
        return true;
    }

    bool end_object() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        root_closed_ = true;
        if (auto complete = record_.check_complete(); !complete) {
            return fail(complete.error());
        }
        return true;
    }

    bool end_array() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (region_) {
            if (region_count_ < 4) {
                return fail(invalid_length(region_count_, kRegionName));
            }
            record_.set_region(*region_);
            region_.reset();
            return true;
        }
        root_closed_ = true;
        if (next_element_ < kSettingsFieldCount) {
            return fail(invalid_length(next_element_, kRecordArrayName));
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        // Anything after a complete value is the one syntax failure with a name of its own.
        return fail_at(position, root_closed_ ? "trailing characters" : "invalid JSON text");
    }

  private:
    enum class Root { none, object, array };

    static JsonToken token(Kind kind) {
        JsonToken t;
        t.kind = kind;
        return t;
    }

    bool value(const JsonToken& token) {
        const bool opens = token.kind == Kind::map || token.kind == Kind::sequence;
        if (skip_depth_ > 0) {
            skip_depth_ += opens ? 1 : 0;
            return true;
        }
        if (root_ == Root::none) {
            if (token.kind == Kind::map) {
                root_ = Root::object;
            } else if (token.kind == Kind::sequence) {
                root_ = Root::array;
            } else {
                return fail(invalid_type(token, kRecordName));
            }
            return true;
        }
        if (region_) {
            if (region_count_ == 4) {
                return fail("trailing characters");
            }
            if (auto read = read_region_element(*region_, region_count_, token); !read) {
                return fail(read.error());
            }
            ++region_count_;
            return true;
        }
        size_t index = 0;
        if (root_ == Root::object) {
            if (skip_next_) {
                skip_next_ = false;
                skip_depth_ = opens ? 1 : 0;
                return true;
            }
            index = *pending_;
        } else {
            if (next_element_ == kSettingsFieldCount) {
                return fail("trailing characters");
            }
            index = next_element_++;
        }
        if (index == kCaptureRegionField && token.kind == Kind::sequence) {
            region_ = CaptureRegion{};
            region_count_ = 0;
            return true;
        }
        if (auto read = record_.set(index, token); !read) {
            return fail(read.error());
        }
        return true;
    }

    std::string_view text_;
    const char* furthest_;
    std::optional<std::string> failure_;
    RecordAssembler record_;
    Root root_ = Root::none;
    bool root_closed_ = false;
    std::optional<size_t> pending_;        // the field whose value comes next (object form)
    bool skip_next_ = false;               // the next value belongs to a member that names no field
    size_t skip_depth_ = 0;                // open containers inside a skipped value
    size_t next_element_ = 0;              // array form: the field of the next element
    std::optional<CaptureRegion> region_;  // the rectangle being read
    size_t region_count_ = 0;
};

}  // namespace

Result<RecordConfig> read_settings_json(std::string_view text) {
    SettingsEvents events(text);
    // The parser would pass over a byte order mark; the settings text must not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        events.fail_at(1, "expected value");
        return Err{*events.failure()};
    }
    TrackingIterator first(text.data(), events.furthest());
    TrackingIterator last(text.data() + text.size(), events.furthest());
    const bool parsed = json::sax_parse(first, last, &events);
    if (!parsed || !events.finished()) {
        if (events.failure()) {
            return Err{*events.failure()};
        }
        events.fail("invalid JSON text");
        return Err{*events.failure()};
    }
    return events.take();
}

}  // namespace zelvio
