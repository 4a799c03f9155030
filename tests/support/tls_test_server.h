/*
 * Builds its certificates with the openssl command line in a scratch folder, spawns a Python
 * script as a child process and learns its port through a pipe. The constructor does this in order
 * and blocks until the child prints a line or closes its output. A failed step leaves running()
 * false, so check that before using url(). Requests come back through a log file in the same
 * folder, which requests() parses afresh on each call.
 */
#pragma once
// A local HTTPS server for the web request tests: a certificate authority
// made for the test (openssl), a server certificate for 127.0.0.1 signed by
// it, and tls_test_server.py serving on the loopback address. Started by
// the test that makes it, stopped by its destructor. The client trusts the
// server only through the authority's file (ca_file).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

extern char** environ;

namespace test_support {

// The member order matters: requests() fills this by position.
struct ServedRequest {
  std::string method, path, content_type, body;
};

class TlsTestServer {
 public:
  TlsTestServer() {
    namespace fs = boost::filesystem;
    dir_ = fs::temp_directory_path() / fs::unique_path("solvane-tls-%%%%%%");
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    // The stream is a temporary, so the file is flushed and closed before openssl reads it. The IP
    // entry is needed because url() addresses the server by number, which clients match against
    // the alternative names.
    std::ofstream(d + "/server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    const std::string q = " >/dev/null 2>&1";
    // -nodes leaves the keys unencrypted, so no step stops to ask for a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Order matters: the last step signs the second's request with the first's key and
    // certificate.
    const std::string steps[] = {
        "openssl req -x509" + ec + " -keyout '" + d + "/ca.key' -out '" + d +
            "/ca.pem' -days 2 -subj '/CN=Solvane Test CA' -addext 'basicConstraints=critical,CA:TRUE'"
            " -addext 'keyUsage=critical,keyCertSign,cRLSign'" + q,
        "openssl req" + ec + " -keyout '" + d + "/server.key' -out '" + d + "/server.csr' -subj '/CN=127.0.0.1'" + q,
        "openssl x509 -req -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
            "/ca.key' -CAcreateserial -out '" + d + "/server.pem' -days 2 -extfile '" + d + "/server.ext'" + q,
    };
    for (const std::string& s : steps)
      if (std::system(s.c_str()) != 0) {
        ADD_FAILURE() << "openssl failed: " << s;
        return;
      }
    start();
  }
  ~TlsTestServer() {
    // The guard matters because kill() with -1 would signal every process it may reach. The child
    // is reaped before its folder goes, as its log lives there.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    boost::system::error_code e;
    boost::filesystem::remove_all(dir_, e);
  }
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  // Tells that a port was read at the start, not that the child is still alive.
  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  // The path must begin with a slash, since it directly follows the port number.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // The requests served so far, in order.
  std::vector<ServedRequest> requests() const {
    std::vector<ServedRequest> out;
    std::ifstream in((dir_ / "requests.log").string());
    for (std::string line; std::getline(in, line);) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      // Lines that are not a JSON object are skipped; an object must hold all four members as
      // strings.
      if (d.HasParseError() || !d.IsObject()) continue;
      out.push_back({d["method"].GetString(), d["path"].GetString(), d["content_type"].GetString(),
                     d["body"].GetString()});
    }
    return out;
  }

 private:
  void start() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(VLX_TEST_SUPPORT_DIR) + "/tls_test_server.py";
    const std::string cert = (dir_ / "server.pem").string(), key = (dir_ / "server.key").string();
    const std::string log = (dir_ / "requests.log").string();
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(cert.c_str()), const_cast<char*>(key.c_str()),
                               const_cast<char*>(log.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the parent's write end, the read loop below would never see the end of input
    // if the child died before printing.
    close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      ADD_FAILURE() << "cannot start the test server";
      return;
    }
    // The server prints its port once it listens.
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // No output gives an empty line, which atoi turns into 0. pid_ stays set, so the destructor
    // still stops the child.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) ADD_FAILURE() << "the test server did not start";
  }

  boost::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace test_support
