// HTTPS on a plant network in one step, as docs/deploy.md gives it: the package's
// zentavo-plant-tls run on a scratch home, TLS folder and nginx folder (it writes nothing in
// /etc here), its certificates checked with openssl, then the site it wrote run by a real nginx in
// front of this build's server, reached by curl trusting the plant's authority only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ini_file.h"
#include "server/request_gate.h"
#include "support/db_temp.h"
#include "support/http_nginx.h"
#include "support/http_plant.h"
#include "support/http_test_server.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::Shell;
using test::TempDir;

constexpr const char* kHost = "zentavo.example.com";
constexpr const char* kAddress = "10.9.8.7";

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

unsigned Mode(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What openssl says of a certificate: `x509 <what>`'s output, "" when it fails.
std::string X509(const fs::path& cert, const std::string& what) {
  std::string out;
  return Shell("openssl x509 -in " + Quote(cert) + " -noout " + what, &out) == 0 ? out : "";
}

// The entries of a certificate's subjectAltName ("DNS:name", "IP Address:10.0.0.1").
std::set<std::string> AltNames(const fs::path& cert) {
  std::istringstream text(X509(cert, "-ext subjectAltName"));
  std::string line;
  std::getline(text, line);  // "X509v3 Subject Alternative Name:"
  std::getline(text, line);
  std::set<std::string> names;
  std::istringstream items(line);
  for (std::string item; std::getline(items, item, ',');) names.insert(item.substr(item.find_first_not_of(' ')));
  return names;
}

class PlantTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HasCommand("openssl")) GTEST_SKIP() << "openssl is needed (scripts/setup installs it)";
    fs::create_directories(home_ / "root");
    test::WriteFile(home_ / "serwer.ini", "[http]\nport=8090\nroot=root/\n;hosts=\n\n[sql]\nbaza=/srv/plant/\n");
    fs::permissions(home_ / "serwer.ini", fs::perms(0640));
  }

  void TearDown() override { Gatekeeper().Configure({}); }

  // The command as the package ships it, on this test's folders, never reloading anything.
  int Run(const std::string& arguments, std::string* output = nullptr) {
    std::string text;
    const int status = Shell("sh " + Quote(fs::path(ZEN_SOURCE_DIR) / "packaging/zentavo-plant-tls") + " --home " +
                                 Quote(home_) + " --tls-dir " + Quote(tls_) + " --nginx-dir " + Quote(nginx_dir_) +
                                 " --no-reload " + arguments,
                             &text);
    if (output) *output = text;
    return status;
  }

  TempDir work_;
  const fs::path home_ = work_.path() / "home", tls_ = work_.path() / "tls", nginx_dir_ = work_.path() / "nginx";
};

TEST_F(PlantTlsTest, MakesAnAuthorityAndACertificateForTheServersNamesSignedByIt) {
  std::string output;
  ASSERT_EQ(Run(std::string("--plant 'Zakład Północ' ") + kHost + " " + kAddress, &output), 0) << output;
  const fs::path ca = tls_ / "zentavo-ca.crt", cert = tls_ / "cert.pem";

  std::string verified;
  EXPECT_EQ(Shell("openssl verify -CAfile " + Quote(ca) + " -purpose sslserver " + Quote(cert), &verified), 0)
      << verified;
  // nginx sends the chain: the server's certificate, then the authority's.
  EXPECT_EQ(ReadText(tls_ / "fullchain.pem"), ReadText(cert) + ReadText(ca));
  // The keys are their owner's only; the certificates are for everyone.
  EXPECT_EQ(Mode(tls_ / "zentavo-ca.key"), 0600u);
  EXPECT_EQ(Mode(tls_ / "privkey.pem"), 0600u);
  EXPECT_EQ(Mode(ca), 0644u);
  EXPECT_EQ(Mode(tls_ / "fullchain.pem"), 0644u);
  // The key belongs to the certificate.
  EXPECT_EQ(X509(cert, "-pubkey"), [&] {
    std::string out;
    Shell("openssl pkey -in " + Quote(tls_ / "privkey.pem") + " -pubout", &out);
    return out;
  }());

  // The authority: named after the plant, may sign server certificates only, ten years.
  EXPECT_NE(X509(ca, "-subject -nameopt utf8,sep_comma_plus").find("CN=Zentavo CA Zakład Północ"), std::string::npos);
  const std::string ca_ext = X509(ca, "-ext basicConstraints,keyUsage");
  EXPECT_NE(ca_ext.find("critical\n    CA:TRUE, pathlen:0"), std::string::npos) << ca_ext;
  EXPECT_NE(ca_ext.find("Certificate Sign"), std::string::npos) << ca_ext;
  const auto valid_for_days = [](const fs::path& file, int days) {
    return Shell("openssl x509 -in " + Quote(file) + " -noout -checkend " + std::to_string(days * 86400)) == 0;
  };
  EXPECT_TRUE(valid_for_days(ca, 3649));
  EXPECT_FALSE(valid_for_days(ca, 3651));

  // The server's certificate: its names and addresses, for a TLS server, as long as phones take.
  const std::set<std::string> san = AltNames(cert);
  std::vector<std::string> names = {std::string("DNS:") + kHost, std::string("IP Address:") + kAddress};
  std::string host, addresses;
  Shell("hostname", &host);
  Shell("hostname -I", &addresses);
  host.erase(host.find_last_not_of(" \n") + 1);
  if (!host.empty()) names.push_back("DNS:" + host);
  std::istringstream each(addresses);
  for (std::string address; each >> address;)  // openssl writes IPv6 addresses in full
    if (address.find(':') == std::string::npos && address.rfind("127.", 0) != 0) names.push_back("IP Address:" + address);
  for (const std::string& name : names) EXPECT_EQ(san.count(name), 1u) << name;
  EXPECT_EQ(san.count("DNS:localhost"), 0u);
  EXPECT_NE(X509(cert, "-ext extendedKeyUsage").find("TLS Web Server Authentication"), std::string::npos);
  EXPECT_EQ(X509(cert, "-ext basicConstraints").find("CA:TRUE"), std::string::npos);
  EXPECT_TRUE(valid_for_days(cert, 824));
  EXPECT_FALSE(valid_for_days(cert, 826));

  // Published in the static root: the authority's certificate, never its key, and the page.
  EXPECT_EQ(ReadText(home_ / "root/ca/zentavo-ca.crt"), ReadText(ca));
  std::vector<std::string> published;
  for (const auto& entry : fs::directory_iterator(home_ / "root/ca")) published.push_back(entry.path().filename());
  std::sort(published.begin(), published.end());
  EXPECT_EQ(published, (std::vector<std::string>{"index.html", "zentavo-ca.crt"}));
  const std::string page = ReadText(home_ / "root/ca/index.html");
  for (const char* text : {"<html lang=\"pl\">", "href=\"/css/zentavo.css\"", "href=\"zentavo-ca.crt\"", "Android",
                           "Ustawienia zaufania certyfikatów", "Zentavo CA Zakład Północ"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("style="), std::string::npos) << "the pages' policy allows no inline style";
  std::string fingerprint = X509(ca, "-fingerprint -sha256");
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1, 95);
  EXPECT_NE(page.find(fingerprint), std::string::npos) << fingerprint;

  // serwer.ini, as the server reads it: nginx here is a trusted proxy, the other name is the
  // server's; the file keeps its mode and what else it holds.
  const IniFile ini(home_ / "serwer.ini");
  const GateSettings gate = GateSettings::Read(ini);
  EXPECT_EQ(gate.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(gate.hosts, (std::vector<std::string>{kHost}));
  EXPECT_EQ(ini.ReadString("sql", "baza", ""), "/srv/plant/");
  EXPECT_EQ(Mode(home_ / "serwer.ini"), 0640u);

  // The site enabled in nginx's folder carries the certificate and the server's port.
  const std::string site = ReadText(nginx_dir_ / "sites-enabled/zentavo");
  EXPECT_NE(site.find("ssl_certificate     " + (tls_ / "fullchain.pem").string() + ";"), std::string::npos);
  EXPECT_NE(site.find("ssl_certificate_key " + (tls_ / "privkey.pem").string() + ";"), std::string::npos);
  EXPECT_NE(site.find("server 127.0.0.1:8090;"), std::string::npos);
  EXPECT_NE(site.find("listen 443 ssl;"), std::string::npos);
}

TEST_F(PlantTlsTest, ASecondRunKeepsTheAuthorityAndRenewsTheCertificate) {
  ASSERT_EQ(Run(kHost), 0);
  const std::string ca = ReadText(tls_ / "zentavo-ca.crt"), ca_key = ReadText(tls_ / "zentavo-ca.key");
  const std::string cert = ReadText(tls_ / "cert.pem"), key = ReadText(tls_ / "privkey.pem");
  const std::string ini = ReadText(home_ / "serwer.ini");
  std::string output;
  ASSERT_EQ(Run(std::string("--plant Another ") + kHost, &output), 0) << output;
  EXPECT_EQ(ReadText(tls_ / "zentavo-ca.crt"), ca) << "phones that trust the authority keep trusting it";
  EXPECT_EQ(ReadText(tls_ / "zentavo-ca.key"), ca_key);
  EXPECT_EQ(ReadText(home_ / "root/ca/zentavo-ca.crt"), ca);
  EXPECT_NE(ReadText(tls_ / "cert.pem"), cert);
  EXPECT_NE(ReadText(tls_ / "privkey.pem"), key);
  EXPECT_NE(X509(tls_ / "cert.pem", "-serial"), "");
  EXPECT_NE(X509(tls_ / "cert.pem", "-serial"), [&] {
    test::WriteFile(work_.path() / "old.pem", cert);
    return X509(work_.path() / "old.pem", "-serial");
  }());
  EXPECT_EQ(Shell("openssl verify -CAfile " + Quote(tls_ / "zentavo-ca.crt") + " " + Quote(tls_ / "cert.pem")), 0);
  EXPECT_EQ(ReadText(home_ / "serwer.ini"), ini) << "nothing to add the second time";
}

// What the command refuses, leaving what is there as it is.
TEST_F(PlantTlsTest, RefusesWhatItCannotDoSoundly) {
  struct Case {
    const char* what;
    std::string arguments;
    std::string before;  // a file put in the way first
    const char* says;
  };
  const Case cases[] = {
      {"a name that is none", "'bad name;x'", "", "not a host name or an address"},
      {"a port that is none", "--port 70000 x.example", "", "no such port"},
      {"one port for both", "--port 8443 --http-port 8443 x.example", "", "must differ"},
      {"a half authority", "x.example", "tls/zentavo-ca.key", "is never replaced"},
      {"a site of the plant's own", "x.example", "nginx/sites-available/zentavo", "is a site of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tls_);
    fs::remove_all(nginx_dir_);
    fs::remove_all(home_ / "root/ca");
    if (!c.before.empty()) {
      fs::create_directories((work_.path() / c.before).parent_path());
      test::WriteFile(work_.path() / c.before, "kept\n");
    }
    std::string output;
    EXPECT_NE(Run(c.arguments, &output), 0) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    if (!c.before.empty()) {
      EXPECT_EQ(ReadText(work_.path() / c.before), "kept\n");
    }
  }
}

// The site the command wrote, run by nginx in front of this build's server with the settings the
// command wrote: HTTPS trusting the plant's authority only, and the authority's certificate on the
// plain port with the type at which a phone offers to install it.
TEST_F(PlantTlsTest, NginxServesHttpsWithThePlantsCertificate) {
  if (!test::HasCommand("nginx") || !test::HasCommand("curl"))
    GTEST_SKIP() << "nginx and curl are needed (scripts/setup installs them)";
  test::TestPlant plant;
  test::UsePlant(plant);
  test::TestServer server;
  test::WriteFile(home_ / "serwer.ini", "[http]\nport=" + std::to_string(server.port()) +
                                           "\nroot=" + server.root().string() + "\n");
  const uint16_t https_port = test::FreePort(), http_port = test::FreePort();
  std::string output;
  ASSERT_EQ(Run("--port " + std::to_string(https_port) + " --http-port " + std::to_string(http_port) + " " + kHost,
                &output),
            0)
      << output;
  Gatekeeper().Configure(GateSettings::Read(IniFile(home_ / "serwer.ini")));
  // Only the access log moves into the test's folder; the rest is the site as written.
  std::string site = ReadText(nginx_dir_ / "sites-enabled/zentavo");
  const std::string log = "/var/log/nginx/zentavo.access.log";
  ASSERT_NE(site.find(log), std::string::npos);
  site.replace(site.find(log), log.size(), (work_.path() / "access.log").string());
  test::WriteFile(work_.path() / "site.conf", site);
  test::Nginx nginx;
  const std::string started = nginx.Start(work_.path(), work_.path() / "site.conf", https_port);
  ASSERT_EQ(started, "");

  const auto fetch = [&](const std::string& scheme, uint16_t port, const std::string& target) {
    return test::Curl(work_.path(), scheme + "://" + kHost + ":" + std::to_string(port) + target,
                      "--cacert " + Quote(tls_ / "zentavo-ca.crt") + " --resolve " + kHost + ":" +
                          std::to_string(port) + ":127.0.0.1");
  };
  const test::CurlAnswer command = fetch("https", https_port, "/x/test");
  EXPECT_EQ(command.curl, 0) << ReadText(nginx.error_log());
  EXPECT_EQ(command.status, 200);
  EXPECT_EQ(command.body, "teeeest");

  const test::CurlAnswer ca = fetch("http", http_port, "/ca/zentavo-ca.crt");
  EXPECT_EQ(ca.status, 200);
  EXPECT_EQ(ca.content_type, "application/x-x509-ca-cert");
  EXPECT_EQ(ca.body, ReadText(tls_ / "zentavo-ca.crt"));
  const test::CurlAnswer page = fetch("http", http_port, "/ca/index.html");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.body, ReadText(server.root() / "ca/index.html"));
  EXPECT_EQ(page.content_type, "text/html;charset=utf-8");
  // Everything else on the plain port leads to HTTPS, on its port.
  const test::CurlAnswer plain = fetch("http", http_port, "/x/test");
  EXPECT_EQ(plain.status, 301);
  EXPECT_EQ(plain.location, std::string("https://") + kHost + ":" + std::to_string(https_port) + "/x/test");
  // The server's own port is unchanged for the mobile application.
  EXPECT_EQ(server.Get("/x/test").body, "teeeest");
}

}  // namespace
}  // namespace zentavo
