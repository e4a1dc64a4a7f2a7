// The report on a database that cannot be opened at start.
//
// The same texts serve the console's report window and the headless start, which prints the report
// lines to standard error. The report never holds a password: only the database name, the client
// library's message and the name of the settings file.
#pragma once

#include <string>
#include <vector>

namespace zentavo {

struct ConnectionReport {
  std::string db_filename;   // the connection string that failed
  std::string error;         // the client library's message, possibly of several lines
  std::string ini_filename;  // the settings file that names the database folder
};

// The parts of a connection string that the description sets apart.
struct DatabaseNameParts {
  std::string host;  // the folder before its first ":" (the whole folder when there is none)
  std::string rest;  // the folder after its first ":"
  std::string name;  // the file name
};
DatabaseNameParts SplitDatabaseName(const std::string& db_filename);

// The report's lines: date, program, database, the error between hyphen lines, the ini file.
std::vector<std::string> ConnectionReportLines(const ConnectionReport& report,
                                               const std::string& program_path,
                                               const std::string& today);

// The description for a label that understands font tags, in Polish or in English.
std::string ConnectionReportDescription(const ConnectionReport& report, bool english);

// Today's date as "yyyy-mm-dd" and the full path of the running program, for the report's header.
std::string ReportToday();
std::string ProgramPath();

}  // namespace zentavo
