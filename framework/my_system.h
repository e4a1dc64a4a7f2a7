// TmySystem: opening files and web addresses with the desktop's handler. The handler is
// "xdg-open", started with fork and exec and never through a shell, so no character of a file
// name or address can run a command. The started program is detached (its own session, standard
// streams on /dev/null) and nobody waits for it; a missing xdg-open is silently ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

class TmySystem {
 public:
  // Opens a file with its associated program.
  static void execute(std::string_view file_name);
  // Runs `file_name` with `params` in `folder` when it is an executable file (params are split at
  // blanks, double quotes group); any other file is opened with its associated program (params
  // cannot be passed to it). An empty folder keeps the current one.
  static void executeEx(std::string_view file_name, std::string_view params, std::string_view folder);
  // Opens a web address; "http://" is put in front unless it begins (letter case ignored) with
  // "http://" or "https://".
  static void execute_www(std::string_view address);

  // Starts argv[0] (looked up in PATH when it has no "/") with the given arguments, detached, in
  // `folder` (empty: the current one). False when it could not be started.
  static bool Spawn(const std::vector<std::string>& argv, std::string_view folder = "");
  // Splits a parameter text at blanks; double quotes group words and are removed.
  static std::vector<std::string> SplitParams(std::string_view params);
};

}  // namespace zentavo
