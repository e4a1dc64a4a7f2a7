// The Debian package, made from this build's program with the same CPack configuration that
// scripts/package uses (no second build), then taken apart with dpkg-deb into a scratch root: its
// files, its control data, the systemd unit's settings, the default serwer.ini and the packaged
// program itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/ini_file.h"
#include "server/login_guard.h"
#include "server/request_gate.h"
#include "server/server_config.h"
#include "server/server_identity.h"
#include "server/web_session.h"
#include "support/db_temp.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct RunResult {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a shell command line and collects what it prints.
RunResult Shell(const std::string& command) {
  RunResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HasCommand(const std::string& name) { return Shell("command -v " + name).status == 0; }

// "Key: value" lines of a control file; continuation lines are left out.
std::map<std::string, std::string> ControlFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == ' ') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    fields[line.substr(0, colon)] = line.substr(colon + 1 + (line.size() > colon + 1 && line[colon + 1] == ' '));
  }
  return fields;
}

// The settings of a systemd unit as "Section.Key" -> values in file order (a key may repeat).
std::map<std::string, std::vector<std::string>> UnitSettings(const std::string& text) {
  std::map<std::string, std::vector<std::string>> settings;
  std::istringstream in(text);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) settings[section + "." + line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return settings;
}

// The version of packaging/changelog's newest entry: "zentavo-server (8.2.12) unstable; ...".
std::string ChangelogVersion() {
  const std::string text = ReadText(fs::path(ZEN_SOURCE_DIR) / "packaging/changelog");
  const size_t open = text.find('('), close = text.find(')');
  return open < close && close != std::string::npos ? text.substr(open + 1, close - open - 1) : "";
}

// The package is made once for the whole suite.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new TempDir;
    root_ = work_->path() / "root";
    control_ = work_->path() / "control";
    const RunResult pack = Shell(std::string(ZEN_CPACK) + " --config " + Quote(fs::path(ZEN_BUILD_DIR) / "CPackConfig.cmake") +
                               " -B " + Quote(work_->path() / "out"));
    pack_output_ = pack.output;
    for (const auto& entry : fs::directory_iterator(work_->path() / "out"))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    if (deb_.empty()) return;
    extracted_ = Shell("dpkg-deb -x " + Quote(deb_) + " " + Quote(root_)).status == 0 &&
                 Shell("dpkg-deb -e " + Quote(deb_) + " " + Quote(control_)).status == 0;
  }
  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(deb_.empty()) << "cpack made no package:\n" << pack_output_;
    ASSERT_TRUE(extracted_) << "dpkg-deb could not take " << deb_ << " apart";
  }

  static TempDir* work_;
  static fs::path root_, control_, deb_;
  static std::string pack_output_;
  static bool extracted_;
};

TempDir* PackageTest::work_ = nullptr;
fs::path PackageTest::root_, PackageTest::control_, PackageTest::deb_;
std::string PackageTest::pack_output_;
bool PackageTest::extracted_ = false;

TEST_F(PackageTest, NamedAfterTheProgramAndItsVersion) {
  const auto fields = ControlFields(ReadText(control_ / "control"));
  EXPECT_EQ(fields.at("Package"), "zentavo-server");
  // The version of the changelog's newest entry: the program's, with or without a Debian revision.
  const std::string package_version = fields.at("Version");
  EXPECT_EQ(package_version, ChangelogVersion());
  EXPECT_TRUE(package_version == ZEN_VERSION || package_version.rfind(ZEN_VERSION "-", 0) == 0) << package_version;
  EXPECT_EQ(deb_.filename().string(), "zentavo-server_" + package_version + "_" + fields.at("Architecture") + ".deb");
  // The program reports the same version as the package that carries it.
  const RunResult version = Shell(Quote(root_ / "usr/bin/zentavo-server") + " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_EQ(version.output.rfind("zentavo-server " ZEN_VERSION " (", 0), 0u) << version.output;
}

TEST_F(PackageTest, DependsOnTheRuntimePackages) {
  const std::string depends = ControlFields(ReadText(control_ / "control")).at("Depends");
  std::vector<std::string> names;  // "libc6 (>= 2.34)" gives "libc6"
  std::istringstream in(depends);
  for (std::string item; std::getline(in, item, ',');) {
    const size_t start = item.find_first_not_of(' ');
    names.push_back(item.substr(start, item.find_first_of(" (", start) - start));
  }
  // The libraries the program links, the embedded engine it loads, and what the maintainer scripts
  // run (adduser, deb-systemd-helper and deb-systemd-invoke).
  for (const char* package : {"libfbclient2", "firebird3.0-server-core", "libboost-json1.81.0", "libncursesw6",
                              "libtinfo6", "libjpeg62-turbo", "libstdc++6", "libc6", "adduser", "init-system-helpers"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), package), names.end()) << package << " missing from: " << depends;
  }
}

TEST_F(PackageTest, HoldsTheProgramTheUnitTheDefaultSettingsAndTheDocuments) {
  struct File {
    const char* path;
    bool executable;
  };
  const File files[] = {
      {"usr/bin/zentavo-server", true},
      {"usr/sbin/zentavo-plant-tls", true},
      {"usr/lib/systemd/system/zentavo-server.service", false},
      {"usr/share/zentavo-server/serwer.ini", false},
      {"usr/share/zentavo-server/nginx-zentavo.conf", false},
      {"usr/share/doc/zentavo-server/README.md", false},
      {"usr/share/doc/zentavo-server/http-api.md", false},
      {"usr/share/doc/zentavo-server/deploy.md", false},
      {"usr/share/doc/zentavo-server/demo.md", false},
      {"usr/share/doc/zentavo-server/examples/nginx-zentavo.conf", false},
      {"usr/share/doc/zentavo-server/copyright", false},
      // A native package's changelog (a version without a Debian revision) is changelog.gz.
      {ChangelogVersion().find('-') == std::string::npos ? "usr/share/doc/zentavo-server/changelog.gz"
                                                        : "usr/share/doc/zentavo-server/changelog.Debian.gz",
       false},
      {"usr/share/man/man1/zentavo-server.1.gz", false},
      {"usr/share/man/man8/zentavo-plant-tls.8.gz", false},
  };
  // And every file of the web front end as scripts/web-install prepares it (which the demo uses
  // too), below the folder that the program folder's root/ links to: the same bytes, since the
  // version is a hash of the files and the gzip siblings carry no name or time.
  TempDir prepared;
  const fs::path web = prepared.path() / "root";
  const RunResult install = Shell(Quote(fs::path(ZEN_SOURCE_DIR) / "scripts/web-install") + " " +
                                  Quote(fs::path(ZEN_SOURCE_DIR) / "web") + " " + Quote(web));
  ASSERT_EQ(install.status, 0) << install.output;
  std::vector<std::string> web_files;
  for (const auto& entry : fs::recursive_directory_iterator(web))
    if (entry.is_regular_file()) web_files.push_back("usr/share/zentavo-server/root/" + fs::relative(entry.path(), web).string());
  for (const char* file : {"zentavo.html", "zentavo.html.gz", "sw.js", "js/main.js", "js/main.js.gz"})
    EXPECT_NE(std::find(web_files.begin(), web_files.end(), std::string("usr/share/zentavo-server/root/") + file), web_files.end())
        << file;
  const std::string page = ReadText(root_ / "usr/share/zentavo-server/root/zentavo.html");
  EXPECT_EQ(page.find("\"_/dev/"), std::string::npos) << "the packaged page names its files by version";
  EXPECT_NE(page.find("src=\"_/"), std::string::npos);
  size_t regular = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    if (entry.is_regular_file()) ++regular;
  EXPECT_EQ(regular, std::size(files) + web_files.size()) << "the package holds other files than these";
  for (const File& file : files) {
    SCOPED_TRACE(file.path);
    struct stat st {};
    ASSERT_EQ(::stat((root_ / file.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, file.executable ? 0755u : 0644u);
  }
  for (const std::string& file : web_files) {
    SCOPED_TRACE(file);
    struct stat st {};
    ASSERT_EQ(::stat((root_ / file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadText(root_ / file), ReadText(web / fs::path(file).lexically_relative("usr/share/zentavo-server/root")));
  }
  // The site's folder and its settings are made by postinst, never shipped: dpkg would otherwise
  // own them, and replace or remove them with the package.
  EXPECT_FALSE(fs::exists(root_ / "var"));
  EXPECT_FALSE(fs::exists(root_ / "etc"));

  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    struct stat st {};
    ASSERT_EQ(::stat((control_ / script).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const RunResult syntax = Shell("sh -n " + Quote(control_ / script));
    EXPECT_EQ(syntax.status, 0) << syntax.output;
  }
}

// Debian's own checks of a package: not one error or warning (the lesser findings, information and
// pedantic, are left to judgement).
TEST_F(PackageTest, LintianFindsNoErrorOrWarning) {
  if (!HasCommand("lintian")) GTEST_SKIP() << "lintian is not installed (scripts/setup package installs it)";
  const RunResult lint = Shell("lintian --fail-on error,warning " + Quote(deb_));
  std::string findings;
  std::istringstream in(lint.output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) findings += line + "\n";
  EXPECT_EQ(findings, "");
  EXPECT_EQ(lint.status, 0) << lint.output;
}

// The manual page is the packaged program's own --help and the shipped settings file: every option
// that --help names and every key of serwer.ini, each section with its keys, is on the page.
TEST_F(PackageTest, ManualPageShowsEveryOptionAndEverySetting) {
  if (!HasCommand("groff")) GTEST_SKIP() << "groff is not installed";
  // Plain text: no bold or underlining by overstriking, no hyphenation.
  const RunResult page = Shell("zcat " + Quote(root_ / "usr/share/man/man1/zentavo-server.1.gz") +
                               " | groff -man -Tutf8 -P-cbou -rHY=0 -rLL=200n");
  ASSERT_EQ(page.status, 0) << page.output;
  const std::string& text = page.output;
  EXPECT_NE(text.find("zentavo-server - application server of the Zentavo"), std::string::npos) << text;

  const RunResult help = Shell(Quote(root_ / "usr/bin/zentavo-server") + " --help");
  ASSERT_EQ(help.status, 0) << help.output;
  const std::regex option("--[a-z][a-z-]+( [A-Z]+)?");
  const size_t options_at = text.find("\nOPTIONS\n");
  ASSERT_NE(options_at, std::string::npos) << text;
  int options = 0;
  for (std::sregex_iterator it(help.output.begin(), help.output.end(), option), end; it != end; ++it, ++options)
    EXPECT_NE(text.find(it->str(), options_at), std::string::npos) << it->str() << " missing from:\n" << text;
  EXPECT_GE(options, 7);

  // Each key under its own section's heading, in the order of the file.
  const size_t settings_at = text.find("\nSETTINGS\n");
  ASSERT_NE(settings_at, std::string::npos) << text;
  size_t at = settings_at;
  int keys = 0;
  std::istringstream ini(ReadText(root_ / "usr/share/zentavo-server/serwer.ini"));
  const std::regex section("^\\[([a-z]+)\\]$"), key("^;?([a-z_0-9]+)=(.*)$");
  for (std::string line; std::getline(ini, line);) {
    std::smatch m;
    std::string wanted;
    if (std::regex_match(line, m, section)) wanted = "\n   [" + m[1].str() + "]\n";
    else if (std::regex_match(line, m, key)) wanted = m[1].str() + "=" + m[2].str();
    else continue;
    if (!wanted.empty() && wanted[0] != '\n') ++keys;
    const size_t found = text.find(wanted, at);
    EXPECT_NE(found, std::string::npos) << line << " missing from the page's settings after offset " << at;
    if (found != std::string::npos) at = found;
  }
  EXPECT_GE(keys, 40);
}

// The maintainer scripts' systemd part, run by Debian's own deb-systemd-helper on a scratch root
// (DPKG_ROOT) through a site's life: a first installation enables nothing, the site's choice to
// enable the unit outlives an upgrade, a removal (which masks the unit) and a new installation,
// and a purge leaves no link behind. The user and folder part of postinst is left out: it works on
// this machine's accounts.
TEST_F(PackageTest, MaintainerScriptsKeepTheSitesChoiceAndAPurgeLeavesNoLink) {
  if (!HasCommand("deb-systemd-helper")) GTEST_SKIP() << "deb-systemd-helper is not installed";
  const fs::path sandbox = work_->path() / "dpkg-root", scripts = work_->path() / "scripts";
  fs::create_directories(sandbox / "usr/lib/systemd/system");
  fs::create_directories(sandbox / "etc/systemd/system/multi-user.target.wants");
  fs::create_directories(scripts);
  fs::copy_file(root_ / "usr/lib/systemd/system/zentavo-server.service",
                sandbox / "usr/lib/systemd/system/zentavo-server.service");
  std::string postinst = ReadText(control_ / "postinst");
  const size_t block = postinst.find("\nif [ \"$1\" = configure ]; then\n");
  ASSERT_NE(block, std::string::npos);
  postinst.erase(block, postinst.find("\nfi\n", block) + 4 - block);
  ASSERT_NE(postinst.find("deb-systemd-helper"), std::string::npos);
  test::WriteFile(scripts / "postinst", postinst);
  // The purge's own removal reaches into the sandbox instead of the machine's /var/lib/zentavo.
  std::string postrm = ReadText(control_ / "postrm");
  const std::string home = "/var/lib/zentavo/", sandbox_home = (sandbox / "var/lib/zentavo/").string();
  for (size_t at = 0; (at = postrm.find(home, at)) != std::string::npos; at += sandbox_home.size())
    postrm.replace(at, home.size(), sandbox_home);
  test::WriteFile(scripts / "postrm", postrm);
  fs::copy_file(control_ / "prerm", scripts / "prerm");

  const auto run = [&](const std::string& script, const std::string& args) {
    const RunResult result = Shell("DPKG_ROOT=" + Quote(sandbox) + " DPKG_MAINTSCRIPT_PACKAGE=zentavo-server DPKG_MAINTSCRIPT_NAME=" +
                                   script + " sh -e " + Quote(scripts / script) + " " + args);
    EXPECT_EQ(result.status, 0) << script << " " << args << ": " << result.output;
  };
  const fs::path wants = sandbox / "etc/systemd/system/multi-user.target.wants/zentavo-server.service";
  const fs::path mask = sandbox / "etc/systemd/system/zentavo-server.service";
  const auto linked = [](const fs::path& link) { return fs::is_symlink(fs::symlink_status(link)); };

  run("postinst", "configure");
  EXPECT_FALSE(linked(wants)) << "a first installation enables nothing";
  fs::create_symlink("/usr/lib/systemd/system/zentavo-server.service", wants);  // systemctl enable
  run("postinst", "configure " ZEN_VERSION);
  EXPECT_TRUE(linked(wants)) << "an upgrade keeps the unit enabled";
  run("prerm", "remove");
  run("postrm", "remove");
  EXPECT_TRUE(linked(wants));
  ASSERT_TRUE(linked(mask)) << "a removed unit is masked";
  EXPECT_EQ(fs::read_symlink(mask), "/dev/null");
  run("postinst", "configure " ZEN_VERSION);
  EXPECT_FALSE(linked(mask)) << "a new installation takes the mask away";
  EXPECT_TRUE(linked(wants)) << "and the unit is enabled as before";
  run("prerm", "remove");
  run("postrm", "remove");
  run("postrm", "purge");
  EXPECT_FALSE(linked(wants)) << "a purge removes the link that enabling made";
  EXPECT_FALSE(linked(mask));
}

TEST_F(PackageTest, UnitRunsTheServerHeadlessAsItsUserInItsSandbox) {
  const auto unit = UnitSettings(ReadText(root_ / "usr/lib/systemd/system/zentavo-server.service"));
  const std::pair<const char*, const char*> expected[] = {
      {"Service.User", "zentavo"},
      {"Service.Group", "zentavo"},
      {"Service.ExecStart", "/usr/bin/zentavo-server --home /var/lib/zentavo --headless"},
      {"Service.WorkingDirectory", "/var/lib/zentavo"},
      {"Service.Restart", "on-failure"},
      {"Service.NoNewPrivileges", "yes"},
      {"Service.ProtectSystem", "strict"},
      {"Service.ReadWritePaths", "/var/lib/zentavo"},
      {"Service.ProtectHome", "yes"},
      {"Service.PrivateTmp", "yes"},
      {"Service.CapabilityBoundingSet", ""},
      {"Service.UMask", "0027"},
      {"Service.RestrictAddressFamilies", "AF_INET AF_INET6 AF_UNIX"},
      {"Install.WantedBy", "multi-user.target"},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    ASSERT_EQ(unit.count(key), 1u);
    EXPECT_EQ(unit.at(key), std::vector<std::string>{value});
  }

  if (!HasCommand("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  // systemd-analyze wants the program at its place; a copy of the unit points at the scratch root.
  const fs::path dir = work_->path() / "verify";
  fs::create_directories(dir);
  std::string text = ReadText(root_ / "usr/lib/systemd/system/zentavo-server.service");
  const std::string exec = "ExecStart=/usr/bin/zentavo-server";
  text.replace(text.find(exec), exec.size(), "ExecStart=" + (root_ / "usr/bin/zentavo-server").string());
  test::WriteFile(dir / "zentavo-server.service", text);
  const RunResult verify = Shell("systemd-analyze verify " + Quote(dir / "zentavo-server.service"));
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(verify.output, "") << "unknown or misspelt settings are only warned about";

  // The sandbox as systemd rates it: 0 is the tightest, 10 no sandbox at all.
  const RunResult security =
      Shell("systemd-analyze security --offline=true " + Quote(dir / "zentavo-server.service"));
  EXPECT_EQ(security.status, 0) << security.output;
  std::smatch level;
  ASSERT_TRUE(std::regex_search(security.output, level, std::regex("exposure level for [^:]*: ([0-9.]+)")))
      << security.output;
  EXPECT_LE(std::stod(level[1]), 2.5) << security.output;
}

TEST_F(PackageTest, DefaultSettingsServeThePlantInTheProgramFolder) {
  const fs::path ini = root_ / "usr/share/zentavo-server/serwer.ini";
  const std::string home = "/var/lib/zentavo/";
  const IniFile settings_file(ini);
  EXPECT_EQ(settings_file.ReadString("sql", "baza", ""), home);
  EXPECT_EQ(settings_file.ReadString("local", "path", ""), "application");
  const ServerConfig sc = ServerConfig::Read(settings_file, home);
  const TServerSettings& s = sc.server;
  EXPECT_EQ(s.server_http_port, 8090);
  EXPECT_EQ(s.server_http_root, home + "root/");
  EXPECT_EQ(s.metrics_port, 9464);  // the package serves the metrics on the loopback address
  EXPECT_EQ(s.metrics_bind, "127.0.0.1");

  // Every line is a comment, a section or a key, and every key shown in a comment ("; key=value")
  // shows the program's own default: taking all of them in changes nothing.
  std::string all_keys;
  std::istringstream in(ReadText(ini));
  int shown = 0;
  for (std::string line; std::getline(in, line);) {
    SCOPED_TRACE(line);
    const bool key = line.find('=') != std::string::npos && line.find(' ') == std::string::npos;
    if (!line.empty() && line[0] == ';' && line.size() > 1 && line[1] != ' ' && key) {
      all_keys += line.substr(1) + "\n";
      ++shown;
      continue;
    }
    EXPECT_TRUE(line.empty() || line[0] == ';' || line[0] == '[' || key);
    all_keys += line + "\n";
  }
  EXPECT_GE(shown, 10);
  TempDir dir;
  test::WriteFile(dir.path() / "serwer.ini", all_keys);
  const IniFile expanded(dir.path() / "serwer.ini");
  const ServerConfig ec = ServerConfig::Read(expanded, home);
  const TServerSettings& e = ec.server;
  EXPECT_EQ(e.server_http_root, s.server_http_root);
  EXPECT_EQ(e.server_http_port, s.server_http_port);
  EXPECT_EQ(e.start_delay, s.start_delay);
  EXPECT_EQ(e.sql_user, s.sql_user);
  EXPECT_EQ(e.sql_password, s.sql_password);
  EXPECT_EQ(e.codepage, s.codepage);
  EXPECT_EQ(ec.http.timeout_seconds, sc.http.timeout_seconds);
  EXPECT_EQ(ec.http.max_request, sc.http.max_request);
  EXPECT_EQ(ec.http.max_body, sc.http.max_body);
  EXPECT_EQ(ec.http.max_buffered, sc.http.max_buffered);
  EXPECT_EQ(ec.http.max_buffered_per_client, sc.http.max_buffered_per_client);
  EXPECT_EQ(ec.http.max_connections_per_client, sc.http.max_connections_per_client);
  EXPECT_EQ(ec.http.min_body_rate, sc.http.min_body_rate);
  EXPECT_EQ(e.sql_pool, s.sql_pool);
  EXPECT_EQ(e.sql_pool_idle, s.sql_pool_idle);
  EXPECT_EQ(e.sql_connect_timeout, s.sql_connect_timeout);
  EXPECT_EQ(MobileSettings::Read(expanded).key, MobileSettings::Read(settings_file).key);
  EXPECT_EQ(MobileSettings::Read(expanded).pin1, MobileSettings::Read(settings_file).pin1);
  // And each shown value is what the program would use without the file.
  const ServerConfig dc = ServerConfig::Read(IniFile(dir.path() / "missing.ini"), home);
  const TServerSettings& d = dc.server;
  EXPECT_EQ(e.start_delay, d.start_delay);
  EXPECT_EQ(e.sql_pool, d.sql_pool);
  EXPECT_EQ(ec.http.max_request, dc.http.max_request);
  EXPECT_EQ(ec.http.max_body, dc.http.max_body);
  EXPECT_EQ(ec.http.max_buffered, dc.http.max_buffered);
  EXPECT_EQ(ec.http.max_buffered_per_client, dc.http.max_buffered_per_client);
  EXPECT_EQ(ec.http.max_connections_per_client, dc.http.max_connections_per_client);
  EXPECT_EQ(ec.http.min_body_rate, dc.http.min_body_rate);
  EXPECT_EQ(e.sql_password, d.sql_password);
  EXPECT_EQ(e.http_access_log, d.http_access_log);
  EXPECT_EQ(e.metrics_bind, d.metrics_bind);
  EXPECT_EQ(MobileSettings::Read(expanded).key, MobileSettings::kDefaultKey);
  EXPECT_EQ(e.http_bind, d.http_bind);
  const GateSettings gate = GateSettings::Read(expanded), no_gate = GateSettings::Read(IniFile(dir.path() / "x.ini"));
  EXPECT_EQ(gate.trusted_proxies, no_gate.trusted_proxies);
  EXPECT_EQ(gate.allowed_origins, no_gate.allowed_origins);
  EXPECT_EQ(gate.hosts, no_gate.hosts);
  EXPECT_EQ(gate.require_login, no_gate.require_login);
  EXPECT_EQ(gate.login_hours, no_gate.login_hours);
  const WebSessionSettings web = WebSessionSettings::Read(expanded, home),
                           no_web = WebSessionSettings::Read(IniFile(dir.path() / "x.ini"), home);
  EXPECT_EQ(web.session_hours, no_web.session_hours);
  EXPECT_EQ(web.key_file, no_web.key_file);
  const LoginGuardSettings guard = LoginGuardSettings::Read(expanded), no_guard = LoginGuardSettings{};
  EXPECT_EQ(guard.max_failures, no_guard.max_failures);
  EXPECT_EQ(guard.failure_window, no_guard.failure_window);
  EXPECT_EQ(guard.backoff_first, no_guard.backoff_first);
  EXPECT_EQ(guard.backoff_max, no_guard.backoff_max);
  EXPECT_EQ(guard.total_failures, no_guard.total_failures);
  EXPECT_EQ(guard.total_close, no_guard.total_close);
  EXPECT_EQ(guard.known_hours, no_guard.known_hours);
}

}  // namespace
}  // namespace zentavo
