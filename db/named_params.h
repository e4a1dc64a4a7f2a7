// Named parameters for Firebird statements.
//
// Firebird only knows positional "?" markers. The statement texts of this program use ":name"
// markers instead, so before a statement is prepared its text is rewritten: every ":name" outside
// string literals, quoted identifiers and comments becomes "?", and the name is remembered for that
// position. A name may occur several times; it is still one parameter, bound once. A bare "?" in the
// text is kept as an unnamed parameter of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentavo::db {

struct ParsedStatement {
  std::string text;                  // the statement with every marker as "?"
  std::vector<std::string> names;    // distinct parameters in order of first use, upper-cased;
                                     // an unnamed "?" is an empty name
  std::vector<size_t> positions;     // for each "?" of text, in order: its index into names
};

ParsedStatement ParseNamedParameters(std::string_view sql);

}  // namespace zentavo::db
