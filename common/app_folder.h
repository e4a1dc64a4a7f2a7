// The program folder: where the settings files, the language folders, the default static root and
// the log file live. It is the folder of the executable unless start-up overrides it (--home).
// Folder texts always end with "/". Set the override once at start, before other threads run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zentavo {

// The program folder, ending with "/".
std::string AppFolder();

// Replaces the folder of the executable for the rest of the run (an empty path restores it).
// Relative paths are made absolute against the current folder.
void SetAppFolder(const std::filesystem::path& folder);

// AppFolder() + name + "/".
std::string AppSubFolder(std::string_view name);

}  // namespace zentavo
