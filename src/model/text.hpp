#pragma once
// Text helpers of the model's readers of user-typed names.

#include <string_view>

namespace zadoziv::text {

// The text without the Unicode white space (tab to carriage return, space, next line,
// no-break space, the spaces of U+2000..U+200A, line and paragraph separators, narrow
// and medium mathematical spaces, ideographic space) at either end.
std::string_view trim_space(std::string_view s);

}  // namespace zadoziv::text
