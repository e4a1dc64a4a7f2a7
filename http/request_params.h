// The request's parameter list. The parameter text is the query string or, for a POST of
// "application/x-www-form-urlencoded", the body followed by "&" and the query string. It is cut
// at every raw "&" and the empty pieces are skipped (so "a&&b&" gives two lines); in each piece "+" becomes a space and percent
// escapes are decoded as UTF-8. So a "&" or "+" inside a value arrives intact only when it was
// sent encoded. Handlers read their JSON arguments from ParamText(): every line plus CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

// Percent escapes decoded; with `plus_is_space` "+" becomes a space first. An escape that is not
// "%" and two hexadecimal digits stays as it is. Bytes that are no valid UTF-8 read as "?".
std::string PercentDecode(std::string_view text, bool plus_is_space);

// The lines of a parameter text (see above).
std::vector<std::string> ParamLines(std::string_view text);

// The parameter lines of a request.
std::vector<std::string> RequestParamLines(std::string_view method, std::string_view content_type,
                                           std::string_view body, std::string_view query);

// Every line followed by CR LF: the argument text of a JSON handler.
std::string ParamText(const std::vector<std::string>& lines);

}  // namespace zentavo
