/*
 * Builds the report shown when a database cannot be opened at start. SplitDatabaseName divides a
 * connection string into the parts the description colours. ConnectionReportLines gives the plain
 * lines, and ConnectionReportDescription gives font-tagged text. ReportToday and ProgramPath
 * supply the header's date and program path.
 */
#include "db/connection_report.h"

#include <ctime>
#include <filesystem>

#include "common/my_str.h"

namespace zentavo {

namespace {

// The file name ends at the last "/" or ":", as a drive or host prefix is no part of it.
size_t NameStart(const std::string& path) {
  // For "srv:/data/x.fdb" the cut is the last "/", so the name is "x.fdb" and the folder
  // "srv:/data/". Without "/" or ":", the whole string is the name.
  const size_t cut = path.find_last_of("/:");
  return cut == std::string::npos ? 0 : cut + 1;
}

}  // namespace

DatabaseNameParts SplitDatabaseName(const std::string& db_filename) {
  const size_t start = NameStart(db_filename);
  const std::string directory = db_filename.substr(0, start);
  DatabaseNameParts parts;
  parts.name = db_filename.substr(start);
  // The folder, with its trailing separator, is divided at its first ":" into host and rest.
  parts.host = TmyStr::StrBefore(":", directory);
  parts.rest = TmyStr::StrAfter(":", directory);
  return parts;
}

std::vector<std::string> ConnectionReportLines(const ConnectionReport& report,
                                               const std::string& program_path,
                                               const std::string& today) {
  // Lines of 43 hyphens frame the error text.
  const std::string hyphens(43, '-');
  std::vector<std::string> lines = {
      "Raport o błędnym połączeniu wygenerowany " + today,
      "Aplikacja: " + program_path,
      "Aplikacja usiłowała podłączyć się do bazy " + report.db_filename,
      hyphens,
      "Kod błędu:",
      hyphens,
  };
  // A multi-line client message becomes one report line per line.
  for (std::string& line : TmyStr::SplitLines(report.error)) lines.push_back(std::move(line));
  lines.push_back(hyphens);
  lines.push_back("plik ini: " + report.ini_filename);
  return lines;
}

std::string ConnectionReportDescription(const ConnectionReport& report, bool english) {
  const DatabaseNameParts parts = SplitDatabaseName(report.db_filename);
  std::string out = english
      ? "<font size=\"9\" >The program tried to connect to a database with a matching path:</font><br>"
      : "<font size=\"9\" >Program próbował połaczyć się z bazą danych o naseującej ścieżce:</font><br>";
  // Host, rest and file name each get their own colour, and the ":" after the host is written back
  // in.
  out += "<font color=\"clMaroon\">" + parts.host + ":</font><font color=\"clBlue\">" + parts.rest +
         "</font><font color=\"clRed\">" + parts.name + "</font><br>";
  out += "<font size=\"9\" ><br>";
  out += "w pliku ini [ <font color=\"clMaroon\">" + report.ini_filename;
  out += english
      ? "</font><font size=\"9\" > ] <br>the given path to the database directory, the file name is "
        "added by the application"
      : "</font><font size=\"9\" > ] <br>podana ścieżka do katalogu z bazami danych, nazwę pliku "
        "dodaje aplikacja";
  return out;
}

std::string ReportToday() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's tm instead of shared static storage. The 16-byte buffer holds
  // the 10 characters of the date and its terminator.
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string ProgramPath() {
  std::error_code ec;
  // On Linux, /proc/self/exe links to the running executable. If it cannot be read, the path is
  // left empty.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace zentavo
