// Checks that every read command must pass, shared by the command suites. Both point the
// process-wide database folder at `missing_folder` (a folder that does not exist) first.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "support/http_test_server.h"

namespace zentavo::test {

// Each command with each raw argument text answers 400 with an empty body: the arguments were
// refused before any database work, which would have answered 500.
void ExpectUnreadableArgumentsRefused(TestServer& server, const std::string& missing_folder,
                                      std::span<const char* const> commands,
                                      std::initializer_list<const char*> raw_arguments);

// Each command with the JSON `args` answers 500 whose message names the main database file that
// could not be opened.
void ExpectMissingDatabaseAnswers500(TestServer& server, const std::string& missing_folder,
                                     std::span<const char* const> commands, std::string_view args);

}  // namespace zentavo::test
