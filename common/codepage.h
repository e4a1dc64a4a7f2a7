// The process-wide 8-bit code page (setting [local] codepage, default "UTF-8") and conversions
// between it and the program's UTF-8 text. A site whose devices and key files use Windows text
// sets "CP1250". Conversions never throw for bad input: a character that the target cannot hold,
// or an input byte sequence that is not valid in the source, becomes "?".
// Set the code page once at start, before other threads convert; conversions are thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zentavo {

// Selects the code page by its iconv name ("UTF-8", "CP1250", "ISO-8859-2", ...). An empty name
// selects "UTF-8". Throws std::invalid_argument for a name iconv does not know.
void SetSystemCodePage(std::string name);
const std::string& SystemCodePage();

std::string ToSystemCodePage(std::string_view utf8);
std::string FromSystemCodePage(std::string_view bytes);

// The same conversions for a named code page.
std::string Utf8ToCodePage(std::string_view utf8, const std::string& codepage);
std::string CodePageToUtf8(std::string_view bytes, const std::string& codepage);

}  // namespace zentavo
