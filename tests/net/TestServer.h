#pragma once

#include "TestUtil.h"

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::test {

// One request as the test server saw it.
struct ServedRequest {
    long Id = 0;
    std::string Address; // the loopback address it came in on
    std::string Method;
    std::string Path;
    std::string Host;
    std::string Authorization;
    std::string UserAgent;
    std::string AcceptEncoding;
    std::string Extra; // the X-Extra header
    double Start = 0;  // seconds since the epoch, when it arrived
    double End = 0;    // when its answer was sent; 0 while it is not
};

// The most requests the server was answering at once.
int MostAtOnce(const std::vector<ServedRequest>& Requests);

// tests/net/http_server.py in a child process, on loopback addresses only, for one test; stopped
// (its standard input closed) when this goes.
class TestServer {
public:
    struct Options {
        std::vector<std::string> Addresses{"127.0.0.1"};
        int Port = 0; // 0: one chosen by the system
        std::string Cert = {}, Key = {};
    };
    explicit TestServer(const Options& Given);
    TestServer() : TestServer(Options{}) {}
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return Listening; }
    // "http://ADDRESS:PORT" + Path, or https with a certificate.
    std::string Url(std::string_view Path, std::string_view Address = "127.0.0.1") const;
    // Every request logged so far; with WaitForEnds, once each that began has been answered
    // (or 10 s have passed).
    std::vector<ServedRequest> Requests(bool WaitForEnds = true) const;

private:
    TempDir Dir;
    std::string LogPath;
    bool Tls = false;
    pid_t Child = -1;
    int Input = -1;
    int Listening = 0;
};

// A certificate authority and a server certificate signed by it (made with the openssl command),
// for github.com, api.github.com, raw.githubusercontent.com, other.test and 127.0.0.1.
struct TestCertificates {
    TempDir Dir;
    std::string CaFile;
    std::string Cert;
    std::string Key;
    TestCertificates();
};

// A loopback port that is bound but does not listen: a connection to it is refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return Number; }

private:
    int Fd = -1;
    int Number = 0;
};

// A loopback port that listens and never accepts: a connection is made, nothing is ever answered.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int Port() const { return Number; }
    // The connections made to it so far (taken from its queue, so each is counted once).
    int Connections();

private:
    int Fd = -1;
    int Number = 0;
};

} // namespace tamrisk::test
