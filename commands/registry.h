// The command table: every family's rows (commands/*.cpp), gathered in one list.
#pragma once

#include <vector>

#include "commands/command.h"

namespace zentavo {

// The rows in the order they are tested; the path test is an exact match, so the order only
// decides speed.
std::vector<Command> CommandTable();

}  // namespace zentavo
