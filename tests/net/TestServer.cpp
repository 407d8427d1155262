/*
 * Runs a Python HTTP server as a child process and reads back what it logged; also makes
 * certificates and loopback ports that refuse or never answer. The TestServer constructor spawns
 * the child and blocks until it writes its port to a pipe, and Url builds on that port. Requests
 * come back through a log file of JSON lines, which Requests parses and MostAtOnce turns into a
 * peak of overlap. The child's life hangs on the write end of its standard input, held from
 * construction to destruction.
 */
#include "TestServer.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tamrisk::test {
namespace {

// A loopback socket bound to a port the system chose.
int BoundSocket(int& Port) {
    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        throw std::runtime_error("socket");
    // The zeroed port asks bind for a free one; getsockname then writes the chosen port back into
    // the same struct, in network byte order.
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
        ::close(Fd);
        throw std::runtime_error("bind");
    }
    Port = ntohs(Address.sin_port);
    return Fd;
}

void Run(const std::string& Command) {
    if (std::system(Command.c_str()) != 0)
        throw std::runtime_error("failed: " + Command);
}

} // namespace

TestServer::TestServer(const Options& Given)
    : LogPath(Dir.Prefix() + "requests.jsonl"), Tls(!Given.Cert.empty()) {
    std::vector<std::string> Words{"python3", TAMRISK_NET_SERVER, "--log",
                                   LogPath,   "--port",           std::to_string(Given.Port)};
    for (const std::string& Address : Given.Addresses)
        Words.insert(Words.end(), {"--bind", Address});
    if (Tls)
        Words.insert(Words.end(), {"--cert", Given.Cert, "--key", Given.Key});
    // Argv points into the strings of Words, so Words must not change from here until the spawn
    // has returned.
    std::vector<char*> Argv;
    for (std::string& Word : Words)
        Argv.push_back(Word.data());
    Argv.push_back(nullptr);

    int ToChild[2];
    int FromChild[2];
    // Close-on-exec keeps the pipe ends out of the child, while the dup2 copies at 0 and 1 stay
    // open. If the child inherited the write end of its own input, it would never see that input
    // end.
    if (::pipe2(ToChild, O_CLOEXEC) != 0 || ::pipe2(FromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, ToChild[0], 0);
    posix_spawn_file_actions_adddup2(&Actions, FromChild[1], 1);
    const int Error = posix_spawnp(&Child, "python3", &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    ::close(ToChild[0]);
    ::close(FromChild[1]);
    Input = ToChild[1];
    if (Error != 0) {
        ::close(FromChild[0]);
        throw std::runtime_error("python3 could not be started");
    }
    std::string Line;
    char C = 0;
    // Reads to the first newline or to end of file. The parent has closed its copy of the write
    // end, so a child that exits early ends this loop instead of blocking it.
    while (::read(FromChild[0], &C, 1) == 1 && C != '\n')
        Line += C;
    ::close(FromChild[0]);
    // atoi gives 0 for an empty or non-numeric line, so one test covers both a dead child and a
    // bad answer.
    Listening = std::atoi(Line.c_str());
    if (Listening <= 0)
        throw std::runtime_error("the test server did not start");
}

// Closing the input comes first, as it is the child's sign to stop; waitpid then blocks until it
// has exited and leaves no zombie.
TestServer::~TestServer() {
    ::close(Input);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
}

std::string TestServer::Url(std::string_view Path, std::string_view Address) const {
    return std::string(Tls ? "https://" : "http://") + std::string(Address) + ":" +
           std::to_string(Listening) + std::string(Path);
}

std::vector<ServedRequest> TestServer::Requests(bool WaitForEnds) const {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Each round reads the whole log again into fresh containers, so no request is listed
        // twice.
        std::vector<ServedRequest> Seen;
        // An end is a log line of its own, so ends are gathered by request id and joined to their
        // requests after the file is read.
        std::map<long, double> Ends;
        std::ifstream In(LogPath);
        std::string Line;
        while (std::getline(In, Line)) {
            const auto Json = nlohmann::json::parse(Line);
            if (Json["event"] == "end") {
                Ends[Json["id"].get<long>()] = Json["time"].get<double>();
                continue;
            }
            ServedRequest R;
            R.Id = Json["id"].get<long>();
            R.Address = Json["address"].get<std::string>();
            R.Method = Json["method"].get<std::string>();
            R.Path = Json["path"].get<std::string>();
            R.Host = Json["host"].get<std::string>();
            R.Authorization = Json["authorization"].get<std::string>();
            R.UserAgent = Json["user_agent"].get<std::string>();
            R.AcceptEncoding = Json["accept_encoding"].get<std::string>();
            R.Extra = Json["extra"].get<std::string>();
            R.Start = Json["time"].get<double>();
            Seen.push_back(std::move(R));
        }
        bool AllEnded = true;
        for (ServedRequest& R : Seen) {
            const auto It = Ends.find(R.Id);
            if (It != Ends.end())
                R.End = It->second;
            else
                AllEnded = false;
        }
        // An empty log counts as all ended and returns at once. Past the deadline the list is
        // returned as it stands, with End still 0 for unanswered requests.
        if (AllEnded || !WaitForEnds || std::chrono::steady_clock::now() > Deadline)
            return Seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TestCertificates::TestCertificates()
    : CaFile(Dir.Prefix() + "ca.pem"), Cert(Dir.Prefix() + "server.pem"),
      Key(Dir.Prefix() + "server.key") {
    const std::string D = Dir.Prefix();
    Dir.Write("san.ext", "subjectAltName=DNS:github.com,DNS:api.github.com,"
                         "DNS:raw.githubusercontent.com,DNS:other.test,IP:127.0.0.1\n"
                         "basicConstraints=CA:FALSE\n");
    const std::string Quiet = " 2>/dev/null";
    // The order of the three commands matters: the last one needs ca.key from this one and
    // server.csr from the next. The -nodes option leaves the keys unencrypted, so openssl asks for
    // no passphrase.
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tamrisk-test-ca -keyout " + D +
        "ca.key -out " + CaFile + Quiet);
    Run("openssl req -newkey rsa:2048 -nodes -subj /CN=tamrisk-test -keyout " + Key + " -out " + D +
        "server.csr" + Quiet);
    Run("openssl x509 -req -days 2 -in " + D + "server.csr -CA " + CaFile + " -CAkey " + D +
        "ca.key -CAcreateserial -extfile " + D + "san.ext -out " + Cert + Quiet);
}

RefusingPort::RefusingPort() {
    // Holding the bound socket keeps the system from giving the port to someone else.
    Fd = BoundSocket(Number);
}
RefusingPort::~RefusingPort() {
    ::close(Fd);
}

SilentPort::SilentPort() {
    Fd = BoundSocket(Number);
    // The kernel completes connections up to the backlog without an accept. Non-blocking mode lets
    // Connections stop when the queue is empty.
    if (::fcntl(Fd, F_SETFL, O_NONBLOCK) != 0 || ::listen(Fd, 64) != 0)
        throw std::runtime_error("listen");
}
SilentPort::~SilentPort() {
    ::close(Fd);
}

// Accepts and closes until accept4 fails, so a second call with no new connection in between
// returns 0.
int SilentPort::Connections() {
    int Count = 0;
    for (;;) {
        const int Taken = ::accept4(Fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (Taken < 0)
            return Count;
        ::close(Taken);
        ++Count;
    }
}

// The most requests the server was answering at once.
int MostAtOnce(const std::vector<ServedRequest>& Requests) {
    // Each request adds 1 at its start and takes 1 away at its end, so End must be filled in.
    // Spans 1-3, 2-4 and 4-5 run through 1, 2, 1, 0, 1, 0, a peak of 2.
    std::vector<std::pair<double, int>> Events;
    for (const ServedRequest& R : Requests) {
        Events.emplace_back(R.Start, 1);
        Events.emplace_back(R.End, -1);
    }
    // At equal times the -1 sorts first, so a request that starts just as another ends does not
    // overlap it.
    std::sort(Events.begin(), Events.end(), [](const auto& A, const auto& B) {
        return A.first != B.first ? A.first < B.first : A.second < B.second;
    });
    int Now = 0;
    int Most = 0;
    for (const auto& [When, Step] : Events)
        Most = std::max(Most, Now += Step);
    return Most;
}

} // namespace tamrisk::test
