/*
 * Produces text for numbers and strings in two styles. The float functions share one layout
 * routine and differ in the limits at which it switches to scientific form. The string functions
 * both add quotes and escape control characters: one appends JSON to a buffer the caller owns, the
 * other returns a new string for messages, with braces around its hexadecimal codes.
 */
#include "config/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace zelvio {
namespace {

// Lays out the shortest digits of `value`: plain decimal while the decimal exponent stays
// within [min_exclusive, max_inclusive] places, else scientific with an unpadded exponent.
template <typename Float>
std::string layout_shortest(Float value, int max_inclusive, int min_exclusive) {
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same value,
    // such as "1.5e+03" for 1500.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<size_t>(written.ptr - buffer));

    std::string out;
    if (scientific.front() == '-') {
        out += '-';
        scientific.remove_prefix(1);
    }
    const size_t e_pos = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e_pos)) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string_view exponent_text = scientific.substr(e_pos + 1);
    const bool exponent_negative = exponent_text.front() == '-';
    // from_chars does not accept a leading '+', so the sign is handled apart.
    exponent_text.remove_prefix(1);  // the sign: to_chars always writes one
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (exponent_negative) {
        exponent = -exponent;
    }

    // value = 0.<digits> * 10^point
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;
    // Whole numbers: 1500 has digits "15" and point 4, so two zeros and ".0" follow, giving
    // "1500.0".
    if (point >= length && point <= max_inclusive) {
        out += digits;
        out.append(static_cast<size_t>(point - length), '0');
        // The point falls inside the digits: 12.5 has digits "125" and point 2.
        out += ".0";
    } else if (point > 0 && point <= max_inclusive) {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    } else if (point > min_exclusive && point <= 0) {
        // Below one: 0.05 has digits "5" and point -1, so one zero goes between "0." and the
        // digit.
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else {
        // As a double, 1e20 has point 21, above the limit of 16, and becomes "1e20".
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

}  // namespace

// The limits differ by type: 0.000001 has point -5, which a float still writes as "0.000001" while
// a double gives "1e-6".
std::string shortest_float_text(float value) { return layout_shortest(value, 13, -6); }

std::string shortest_double_text(double value) { return layout_shortest(value, 16, -5); }

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string quoted_for_message(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto escaped_code = [](uint32_t code) {
        std::string hex;
        do {
            hex.insert(hex.begin(), kHex[code & 0x0F]);
            code >>= 4;
        } while (code != 0);
        return "\\u{" + hex + "}";
    };
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (text[i]) {
            case '"':
                out += "\\\"";
                // Continues with the next byte of the text, past the checks below the switch.
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            out += escaped_code(byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // The C1 control characters U+0080..U+009F.
            out += escaped_code(static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += text[i];
        }
    }
    out += '"';
    return out;
}

}  // namespace zelvio
