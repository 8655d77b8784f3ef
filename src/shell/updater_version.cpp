/*
 * Parses semantic versions and ranks them. parse_version strips the text from the right, first
 * build metadata and then the pre-release part, until three plain numbers remain. compare_versions
 * relies on the form this guarantees, above all on numeric pre-release identifiers having no
 * leading zeros.
 */
#include "shell/updater_version.h"

#include <fmt/format.h>

#include <optional>

namespace zelvio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for an empty string, which lets number() read s[0] and convert without a check of its own.
bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return !s.empty();
}

std::optional<uint64_t> number(std::string_view s) {
    // "0" passes but "01" does not.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Empty parts are kept so callers can reject them: "1..2" gives "1", "" and "2", and an empty
// string gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

Result<SemVersion> parse_version(std::string_view text) {
    const std::string_view original = text;
    auto bad = [&] { return Err{fmt::format("`{}` is not a semantic version", original)}; };
    if (text.starts_with('v')) text.remove_prefix(1);
    // Build metadata must go first because it may contain '-': in "1.0.0+a-b" the dash does not
    // start a pre-release.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.')) {
            if (id.empty()) return bad();
            for (char c : id) {
                if (!is_ident_char(c)) return bad();
            }
        }
        text = text.substr(0, plus);
    }
    SemVersion v;
    // Only the first dash separates; later ones belong to the identifier, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (id.empty()) return bad();
            for (char c : id) {
                if (!is_ident_char(c)) return bad();
            }
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad();
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return bad();
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return bad();
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Example of rising order: 1.0.0-1, 1.0.0-alpha, 1.0.0-alpha.1, 1.0.0-beta, 1.0.0.
std::strong_ordering compare_versions(const SemVersion& a, const SemVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        const bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Equal-length digit runs without leading zeros compare as text.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            // Length was compared first, so "9" ranks below "10". Staying with text also allows
            // numbers too large for uint64_t.
            if (auto c = x.compare(y) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below one with letters or dashes.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal here, so the longer list ranks higher.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace zelvio
