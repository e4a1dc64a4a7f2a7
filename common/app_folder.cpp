/*
 * Resolves the program folder: a path set through SetAppFolder wins, and otherwise the folder of
 * the running executable is used. The executable folder is read from /proc/self/exe on first use
 * and kept in a function-local static. The override is read and written under folder_mutex.
 */
#include "common/app_folder.h"

#include <mutex>
#include <system_error>

namespace zentavo {

namespace {

std::mutex folder_mutex;
std::string folder_override;

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string ExecutableFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current folder is used; if that also fails, the empty text
  // becomes "/" through WithSlash.
  if (ec || exe.empty()) return WithSlash(std::filesystem::current_path(ec).string());
  return WithSlash(exe.parent_path().string());
}

}  // namespace

std::string AppFolder() {
  {
    std::lock_guard lock(folder_mutex);
    if (!folder_override.empty()) return folder_override;
  }
  static const std::string exe_folder = ExecutableFolder();
  return exe_folder;
}

void SetAppFolder(const std::filesystem::path& folder) {
  std::string text;
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    // When absolute() fails, the given path is normalized as it stands.
    text = WithSlash((ec ? folder : absolute).lexically_normal().string());
  }
  std::lock_guard lock(folder_mutex);
  folder_override = std::move(text);
}

std::string AppSubFolder(std::string_view name) { return AppFolder() + std::string(name) + "/"; }

}  // namespace zentavo
