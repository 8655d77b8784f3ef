#pragma once
// Text pieces of the settings' JSON form: numbers and strings as the writers and the failure
// texts show them.

#include <string>
#include <string_view>

namespace zelvio {

// The shortest decimal that reads back to the same value, always with a fraction or an
// exponent: "0.2", "1.0", "12.5", "1e20", "1.5e-7". `value` must be finite.
std::string shortest_float_text(float value);
std::string shortest_double_text(double value);

// Appends `text` as a JSON string: only the quote, the backslash and the characters below
// U+0020 are escaped; everything else, non-ASCII text included, stays as it is.
void append_json_string(std::string& out, std::string_view text);

// `text` in double quotes, quotes, backslashes and control characters escaped as the
// failure texts show found strings ("\"a\\tb\"", "\"\\u{1b}\"").
std::string quoted_for_message(std::string_view text);

}  // namespace zelvio
