// Tmyfile: files, folders and one-call INI access. Folder texts end with "/". The special folders
// of the Windows shell have these Linux forms:
//   temporary folder            $TMPDIR, else /tmp
//   documents (5)               $XDG_DOCUMENTS_DIR, else ~/Documents when it exists, else ~
//   per-user roaming data (26)  $XDG_CONFIG_HOME, else ~/.config
//   per-user local data (28)    $XDG_DATA_HOME, else ~/.local/share
//   all-users data (35)         /var/lib when writable, else the per-user roaming data folder
// Every function reports failure by its result (false, 0, empty text); none throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentavo {

class Tmyfile {
 public:
  // Shell special-folder numbers that have a Linux form.
  static constexpr int kPersonal = 5;
  static constexpr int kAppData = 26;
  static constexpr int kLocalAppData = 28;
  static constexpr int kCommonAppData = 35;

  // The system temporary folder, ending with "/".
  static std::string f_FolderTemp();
  // The folder of a special-folder number, ending with "/"; empty for a number without a form.
  static std::string GetSpecialFolderPath(int FolderIndex);
  static std::string f_MojeDokumenty();   // documents (5)
  static std::string f_DaneAplikacji();   // all-users data (35)
  static std::string f_DaneAplikacjiUzytkownika();  // per-user roaming data (26)
  // The all-users data folder + `relative`, created with its parents; when that cannot be created
  // or written, the per-user roaming data folder + `relative` (created likewise). Ends with "/";
  // empty when neither can be made.
  static std::string ForceDataFolder(std::string_view relative);

  // Adds "/" unless the path is empty or already ends with "/".
  static std::string ForceBackslash(std::string_view path);
  // Creates a folder with all missing parents; true when it exists afterwards.
  static bool MakeDir(std::string_view path);
  // Every character other than A-Z, a-z, 0-9, ".", "_" and "~" becomes "_"; "-" for empty text;
  // a leading "." gets "_" in front; at most 255 characters.
  static std::string MakeValidFileName(std::string_view name);
  // Deletes every file and every empty sub-folder directly inside `folder` (not recursive);
  // true when all of them could be deleted.
  static bool KasujzKatalogu(std::string_view folder);
  // A byte count as "#,###,##0".
  static std::string BajtyToStr(std::int64_t bytes);
  // `path` with its file-name part replaced by `file_name`.
  static std::string WymienPlikWSciezce(std::string_view path, std::string_view file_name);
  // Size of a file; 0 on error.
  static std::int64_t RozmiarPliku(std::string_view path);
  // Total size of the files of a folder, with those of its sub-folders when `recursive`.
  static std::int64_t RozmiarKatalogu(std::string_view folder, bool recursive);
  // Sets a file's modification time (a local date-time); true on success.
  static bool SetFileDate(std::string_view path, double dt);

  // One key of an INI file, the file opened and closed for this one call.
  static bool IniReadBool(std::string_view file, std::string_view section, std::string_view key, bool def = false);
  static int IniReadInteger(std::string_view file, std::string_view section, std::string_view key, int def);
  static std::string IniReadString(std::string_view file, std::string_view section, std::string_view key,
                                   std::string_view def = "");
  static bool IniWriteBool(std::string_view file, std::string_view section, std::string_view key, bool value);
  static bool IniWriteInteger(std::string_view file, std::string_view section, std::string_view key, int value);
  static bool IniWriteString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view value);
};

// Writes all of `bytes` to the descriptor `fd`, again after an interrupted call. False when a
// write fails (a full disk, a closed pipe).
bool WriteAll(int fd, std::string_view bytes);

// Replaces the contents of `file` with `bytes` through a temporary file in the same folder, so
// that a failed write leaves the old file whole. The new file keeps the old one's permission
// bits and, where the process may set them, its owner and group: a file kept from other users
// stays so. A new file gets the usual mode (0666 less the umask). False on failure.
bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes);

// A secret kept in a file is for its owner alone. Makes the open file `fd` mode 0600 when others
// may read or write it, and answers what the operator must be told of that ("" for nothing):
// `name` (such as "the session key /etc/x") was open to other users and now is not, or could not
// be closed to them, and then `risk` (what whoever reads it can do).
std::string MakeOwnerOnly(int fd, const std::string& name, const std::string& risk);

}  // namespace zentavo
