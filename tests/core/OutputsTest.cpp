// Where tamrisk-cli writes: devices, FIFOs and descriptors in place, regular files whole, each
// output failing on its own, and never two names of one file or an output over an input.
#include "CliRun.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace tamrisk {
namespace {

using test::HiddenFiles;
using test::JsonLines;

using json = nlohmann::json;
using test::Outcome;
using test::ReadFile;
using test::RunCli;

// Asks for the effective user, the one whose rights count when a node is made or a file is given
// away.
bool IsRoot() {
    return ::geteuid() == 0;
}

// Gives every test a fresh folder with a site of one page and a check list that names it. A plain
// run over it has no findings and ends with 0, so any other status comes from what the test adds.
class TamriskCliOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        // Eleven bytes: nine for the first line with its line break and two for the second. The
        // "size":11 and "11 байт" in the expected outputs depend on this text.
        Dir.Write("site/a.htm", "<p>x</p>\nx\n");
        // The page is named from the site folder, without "site/".
        Dir.Write("list.txt", "a.htm\n");
    }

    // A device node of the test's own: 1:3 takes everything, 1:7 is always full.
    std::string Device(const std::string& Name, unsigned Minor) const {
        // An EXPECT and not an ASSERT, because the ASSERT_* macros can only be used in functions
        // that return void.
        const std::string Path = Dir.Prefix() + Name;
        EXPECT_EQ(::mknod(Path.c_str(), S_IFCHR | 0666, makedev(1, Minor)), 0);
        return Path;
    }

    // Also false when nothing is there, so one check covers both a device that was deleted and one
    // that a regular file has replaced.
    static bool IsCharDevice(const std::string& Path) {
        struct stat Info {};
        return ::stat(Path.c_str(), &Info) == 0 && S_ISCHR(Info.st_mode);
    }

    test::TempDir Dir;
};

// The jsonl a whole run of the fixture writes, for comparing.
constexpr std::string_view WholeRunEnds = "\"path\":\"site/a.htm\",\"size\":11}\n";

TEST_F(TamriskCliOutputs, DevicesAreWrittenInPlaceAndAFullOneFailsAlone) {
    // Making a character device takes a privilege that ordinary users lack.
    if (!IsRoot())
        GTEST_SKIP() << "device nodes are made as root";
    const std::string Null = Device("null", 3);
    Device("full", 7);
    // Four outputs in one run, of which only "full" can fail; the checks below look at the other
    // three one by one.
    const Outcome R = RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "jsonl=null",
                                          "--format", "jsonl=full", "--format", "sarif=s.sarif",
                                          "--format", "text", "site/"});
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "tamrisk-cli: full: No space left on device.\n");
    // Writing to a temporary file and renaming it over the name would leave a regular file here.
    EXPECT_TRUE(IsCharDevice(Null));
    EXPECT_TRUE(IsCharDevice(Dir.Prefix() + "full"));
    // The others record the run as it was: complete.
    EXPECT_EQ(json::parse(ReadFile(Dir.Prefix() +
                                   "s.sarif"))["runs"][0]["invocations"][0]["executionSuccessful"],
              true);
    // The two sections differ in the blank before the unit, and the text is compared byte for
    // byte.
    EXPECT_EQ(R.Out, "== Вывод файлов ==\nsite/a.htm - 11байт\n== Вывод всех файлов ==\n"
                     "site/a.htm - 11 байт\n");
    EXPECT_TRUE(HiddenFiles(Dir.Path()).empty());

    // A device is never one file with another output or an input.
    Dir.Write("null.txt", "a.htm\n");
    // One device is check list, output and ignore file at once. With a regular file each of these
    // pairs would be refused.
    const Outcome Twice = RunCli(Dir.Path(), {"--checklist", "null", "--format", "jsonl=null",
                                              "--ignore-file", "null", "site/"});
    EXPECT_EQ(Twice.Status, 0) << Twice.Err;
    EXPECT_TRUE(IsCharDevice(Null));
}

// Sends the same jsonl to three kinds of destination in one run and then compares them with each
// other, so only one text needs its ending checked.
TEST_F(TamriskCliOutputs, AFifoALinkAndADescriptorAreWrittenThrough) {
    const std::string Fifo = Dir.Prefix() + "fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    std::string FromFifo;
    // Opening a FIFO blocks until its other end is opened too, so the reading has to go on beside
    // the run; without this thread the run would wait for a reader.
    std::thread Reader([&] {
        const int Fd = ::open(Fifo.c_str(), O_RDONLY | O_CLOEXEC);
        FromFifo = test::Slurp(Fd);
        ::close(Fd);
    });
    // The link points at a file that does not exist yet, so the run has to create real/r.jsonl
    // through it.
    ASSERT_EQ(::symlink("real/r.jsonl", (Dir.Prefix() + "link.jsonl").c_str()), 0);
    Dir.MakeFolder("real");
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const pid_t Pid =
        test::StartCli(Dir.Path(),
                       {"--checklist", "list.txt", "--format", "jsonl=fifo", "--format",
                        "jsonl=link.jsonl", "--format", "jsonl=/proc/self/fd/5", "site/"},
                       2, 2, [&] {
                           // Runs in the child before the program starts. If the read end already
                           // has number 5, dup2 replaces it and no close is needed.
                           if (Pipe[0] != 5)
                               ::close(Pipe[0]);
                           ::dup2(Pipe[1], 5);
                       });
    ::close(Pipe[1]);
    // The parent has closed its own write end just before, or this read would never see the end of
    // the data. Reading comes before waiting for the exit, since a child blocked on a full pipe
    // would never end.
    const std::string FromDescriptor = test::Slurp(Pipe[0]);
    ::close(Pipe[0]);
    EXPECT_EQ(test::WaitForExit(Pid), 0);
    // Joined before FromFifo is looked at, because the thread writes to it until then.
    Reader.join();
    EXPECT_TRUE(FromFifo.ends_with(WholeRunEnds)) << FromFifo;
    EXPECT_EQ(FromDescriptor, FromFifo);
    EXPECT_EQ(ReadFile(Dir.Prefix() + "real/r.jsonl"), FromFifo);
    // Looks at the link itself and not at its target, so an output that took the link's place
    // would show.
    EXPECT_TRUE(std::filesystem::is_symlink(Dir.Path() / "link.jsonl"));
    struct stat Info {};
    ASSERT_EQ(::stat(Fifo.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISFIFO(Info.st_mode));
}

TEST_F(TamriskCliOutputs, AReplacedFileKeepsItsModeAndOwner) {
    const std::string Old = Dir.Write("o.jsonl", "old\n");
    // Set with chmod, so that the mode is exact whatever umask the test runs under. 0640 also
    // differs from the 0644 that a new file gets below.
    ASSERT_EQ(::chmod(Old.c_str(), 0640), 0);
    // Only root may give a file to another user, so an ordinary user checks the mode alone.
    const bool GiveAway = IsRoot();
    if (GiveAway) {
        ASSERT_EQ(::chown(Old.c_str(), 65534, 65534), 0);
    }
    // The umask is set in the child and fixes what the new file n.jsonl must get: 0666 without 022
    // is 0644.
    const Outcome R = RunCli(Dir.Path(),
                             {"--checklist", "list.txt", "--format", "jsonl=o.jsonl", "--format",
                              "jsonl=n.jsonl", "site/"},
                             [] { ::umask(022); });
    EXPECT_EQ(R.Status, 0) << R.Err;
    struct stat Info {};
    ASSERT_EQ(::stat(Old.c_str(), &Info), 0);
    // The mask 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file
    // type.
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    if (GiveAway) {
        EXPECT_EQ(Info.st_uid, 65534u);
    }
    EXPECT_TRUE(ReadFile(Old).ends_with(WholeRunEnds));
    ASSERT_EQ(::stat((Dir.Prefix() + "n.jsonl").c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0644u); // what the umask leaves
}

// The two formats go to two different streams, text to stderr by its path and jsonl to stdout, so
// this is no clash. stderr must then hold the text output and nothing else.
TEST_F(TamriskCliOutputs, AnUnprivilegedUserWritesToItsOwnStderr) {
    test::RunUnprivileged(Dir, [&] {
        const Outcome R =
            RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "text=/proc/self/fd/2",
                                "--format", "jsonl", "site/"});
        EXPECT_EQ(R.Status, 0);
        EXPECT_EQ(R.Err, "== Вывод файлов ==\nsite/a.htm - 11байт\n== Вывод всех файлов ==\n"
                         "site/a.htm - 11 байт\n");
    });
}

// Two names of one file, or an output over an input: refused before anything is written.
TEST_F(TamriskCliOutputs, OneFileUnderTwoNamesIsRefused) {
    Dir.Write("old.jsonl", "old\n");
    // A hard link gives one file two names that have nothing in common, so comparing paths,
    // however normalised, cannot find this case.
    ASSERT_EQ(::link((Dir.Prefix() + "old.jsonl").c_str(), (Dir.Prefix() + "hard.jsonl").c_str()),
              0);
    // Neither this file nor tamrisk.toml is named on the command line below; both are inputs
    // merely by lying in the folder the run starts from.
    Dir.Write(".tamriskignore", "# nothing\n");
    Dir.Write("tamrisk.toml", "jobs = 1\n");
    const std::string Absolute = Dir.Prefix() + "o.jsonl";
    // The first three cases are one file under two spellings, by a relative path, an absolute path
    // and a hard link. The next four put an output over an input. The last two name stdout by a
    // path while "text" already goes there.
    const struct {
        std::vector<std::string> Formats;
        std::string Why;
    } Cases[] = {
        {{"jsonl=o.jsonl", "sarif=./o.jsonl"},
         "o.jsonl and ./o.jsonl are one file: give each format a file of its own"},
        {{"jsonl=o.jsonl", "sarif=" + Absolute},
         "o.jsonl and " + Absolute + " are one file: give each format a file of its own"},
        {{"jsonl=old.jsonl", "sarif=hard.jsonl"},
         "old.jsonl and hard.jsonl are one file: give each format a file of its own"},
        {{"jsonl=list.txt"}, "list.txt is the check list: an output may not replace an input"},
        {{"jsonl=.tamriskignore"},
         ".tamriskignore is the ignore file: an output may not replace an input"},
        {{"jsonl=site/a.htm"},
         "site/a.htm is a page of the check list: an output may not replace an input"},
        {{"jsonl=tamrisk.toml"},
         "tamrisk.toml is the configuration file: an output may not replace an input"},
        {{"text", "jsonl=/proc/self/fd/1"},
         "/proc/self/fd/1 is stdout, where another format goes already"},
        {{"text", "jsonl=/dev/fd/1"}, "/dev/fd/1 is stdout, where another format goes already"},
    };
    for (const auto& C : Cases) {
        std::vector<std::string> Args{"--checklist", "list.txt"};
        for (const std::string& Format : C.Formats)
            Args.insert(Args.end(), {"--format", Format});
        Args.push_back("site/");
        const Outcome R = RunCli(Dir.Path(), Args);
        EXPECT_EQ(R.Status, 64) << C.Why;
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, "tamrisk-cli: " + C.Why + "\nTry 'tamrisk-cli --help'.\n");
        // ReadFile gives "<missing>" for a file that does not exist, so this shows that o.jsonl
        // was never created, not even empty.
        EXPECT_EQ(ReadFile(Absolute), "<missing>");
        // These files stood in the way of some output, and all of them must come through with the
        // bytes they had.
        EXPECT_EQ(ReadFile(Dir.Prefix() + "old.jsonl"), "old\n");
        EXPECT_EQ(ReadFile(Dir.Prefix() + "site/a.htm"), "<p>x</p>\nx\n");
        EXPECT_EQ(ReadFile(Dir.Prefix() + "tamrisk.toml"), "jobs = 1\n");
    }
}

// The link cache is read before the run and written after it: no output may take its place.
TEST_F(TamriskCliOutputs, TheLinkCacheIsNoOutput) {
    Dir.Write("links.cache", "");
    // One cache exists and the other does not. A file that is not there has no identity on disk to
    // compare, so new.cache has to be recognised by its name.
    for (const std::string Cache : {"links.cache", "new.cache"}) {
        const Outcome R =
            RunCli(Dir.Path(), {"--checklist", "list.txt", "--check", "external", "--cache", Cache,
                                "--format", "jsonl=" + Cache, "site/"});
        EXPECT_EQ(R.Status, 64) << Cache;
        EXPECT_EQ(R.Err, "tamrisk-cli: " + Cache +
                             " is the link cache: an output may not replace an input\n"
                             "Try 'tamrisk-cli --help'.\n");
    }
    // Still empty, and the other still missing: the refusal came before either was touched.
    EXPECT_EQ(ReadFile(Dir.Prefix() + "links.cache"), "");
    EXPECT_EQ(ReadFile(Dir.Prefix() + "new.cache"), "<missing>");
}

// The baseline is read whole before the run, so the run may write it anew; unless it fails.
TEST_F(TamriskCliOutputs, TheBaselineIsWrittenOverOnlyByARunThatCompletes) {
    // The capital letter in the name is a finding, so the first run ends with 1 and its jsonl has
    // something to serve as a baseline.
    Dir.Write("site/B.htm", "x\n");
    Outcome R =
        RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "jsonl=b.jsonl", "site/"});
    // Asserted, because without a recorded finding the runs below would prove nothing.
    ASSERT_EQ(R.Status, 1);
    const std::string Baseline = ReadFile(Dir.Prefix() + "b.jsonl");
    // The same finding is now known from the baseline, so the status drops to 0, although the file
    // is both read and replaced in this run.
    R = RunCli(Dir.Path(), {"--checklist", "list.txt", "--baseline", "b.jsonl", "--format",
                            "jsonl=b.jsonl", "site/"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    // The mark can only be there if the old content was read before the new one took its place.
    EXPECT_NE(ReadFile(Dir.Prefix() + "b.jsonl").find("\"baseline\":\"unchanged\""),
              std::string::npos);

    Dir.MakeFolder("site/sub");
    // The check list now names a folder where a page is expected; it cannot be read as one, so the
    // run does not complete.
    Dir.Write("folder.txt", "a.htm\nsub\n");
    const std::string Before = ReadFile(Dir.Prefix() + "b.jsonl");
    R = RunCli(Dir.Path(), {"--checklist", "folder.txt", "--baseline", "b.jsonl", "--format",
                            "jsonl=b.jsonl", "--format", "jsonl=other.jsonl", "site/"});
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "tamrisk-cli: site/sub: File access denied.\n"
                     "tamrisk-cli: b.jsonl: left as it was: the run did not complete.\n");
    // Of the two outputs, only the one that is also the baseline is held back; other.jsonl is
    // written and records the error.
    EXPECT_EQ(ReadFile(Dir.Prefix() + "b.jsonl"), Before);
    EXPECT_NE(ReadFile(Dir.Prefix() + "other.jsonl").find("\"type\":\"error\""), std::string::npos);
    EXPECT_TRUE(HiddenFiles(Dir.Path()).empty());
}

// This run's outputs inside the site are not part of it: no line, no capital-letter finding.
TEST_F(TamriskCliOutputs, OutputsInsideTheSiteAreNotListed) {
    // Both outputs have capital letters in their names and lie inside the site. This one is there
    // before the run and New.sarif is not, so both situations are covered.
    Dir.Write("site/Old.JSONL", "from an earlier run\n");
    const Outcome R =
        RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "text", "--format",
                            "jsonl=site/Old.JSONL", "--format", "sarif=site/New.sarif", "site/"});
    // A capital-letter finding for either output would make this 1.
    EXPECT_EQ(R.Status, 0) << R.Out;
    EXPECT_EQ(R.Out, "== Вывод файлов ==\nsite/a.htm - 11байт\n== Вывод всех файлов ==\n"
                     "site/a.htm - 11 байт\n");
    // Left out of the listing, the file is still written, and the earlier text is gone.
    EXPECT_TRUE(ReadFile(Dir.Prefix() + "site/Old.JSONL").ends_with(WholeRunEnds));
}

// Stdout that fails at the end is stdout's failure alone: every file records a complete run.
TEST_F(TamriskCliOutputs, AFailingStdoutLeavesTheFilesComplete) {
    if (!IsRoot())
        GTEST_SKIP() << "device nodes are made as root";
    const std::string Full = Device("full", 7);
    // Opened by the test and handed over as the child's stdout, so here the output fails on a
    // descriptor and not on a path.
    const int Out = ::open(Full.c_str(), O_WRONLY | O_CLOEXEC);
    const pid_t Pid = test::StartCli(Dir.Path(),
                                     {"--checklist", "list.txt", "--format", "jsonl", "--format",
                                      "junit=a.xml", "--format", "junit=b.xml", "site/"},
                                     Out, 2);
    ::close(Out);
    EXPECT_EQ(test::WaitForExit(Pid), 2);
    // errors="0" is the point: the failure of stdout must not be recorded in the files as an error
    // of the run.
    for (const char* Name : {"a.xml", "b.xml"})
        EXPECT_NE(ReadFile(Dir.Prefix() + Name)
                      .find("<testsuites name=\"tamrisk\" tests=\"1\" "
                            "failures=\"0\" errors=\"0\">"),
                  std::string::npos)
            << Name;
}

// With descriptor 1 free, the next file opened would get that number, since open takes the lowest
// free one, and text meant for stdout could end up inside o.jsonl.
TEST_F(TamriskCliOutputs, StdoutClosedAtStartIsNoOutputFile) {
    const Outcome R = RunCli(
        Dir.Path(),
        {"--checklist", "list.txt", "--format", "text", "--format", "jsonl=o.jsonl", "site/"},
        [] { ::close(1); });
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "tamrisk-cli: stdout: Bad file descriptor.\n");
    const std::vector<json> Lines = JsonLines(ReadFile(Dir.Prefix() + "o.jsonl"));
    // Exactly two records, so no listing text has got in; asserted because the next line reads the
    // second one.
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[1]["type"], "file");
}

TEST_F(TamriskCliOutputs, AReaderThatGoesAwayEndsStdoutQuietly) {
    // The default output and jsonl are both tried.
    for (const std::vector<std::string>& Formats :
         {std::vector<std::string>{}, std::vector<std::string>{"--format", "jsonl"}}) {
        int Pipe[2];
        // Close-on-exec keeps the child from inheriting these ends beyond its stdout. With the
        // read end closed at once, the very first write finds no reader.
        ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
        ::close(Pipe[0]);
        std::vector<std::string> Args{"--checklist", "list.txt"};
        Args.insert(Args.end(), Formats.begin(), Formats.end());
        Args.push_back("site/");
        // A folder apart from the site's, so the captured stderr is not among the files of the
        // run.
        test::TempDir Capture;
        const int Err =
            ::open((Capture.Prefix() + "err").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const pid_t Pid = test::StartCli(Dir.Path(), Args, Pipe[1], Err);
        ::close(Pipe[1]);
        // 128 and 13, the number of SIGPIPE, which is how a shell shows a program that this signal
        // ended.
        EXPECT_EQ(test::WaitForExit(Pid), 141);
        ::close(Err);
        EXPECT_EQ(ReadFile(Capture.Prefix() + "err"), "");
    }
}

// Stdout alone that fails is the end of the run, whatever its format: its reader gone, nothing is
// said; full, that alone is said, or the run's own error when that came first; no gate line for a
// run that nobody received.
TEST_F(TamriskCliOutputs, StdoutAloneThatFailsEndsTheRun) {
    Dir.Write("site/B.htm", "x\n"); // a finding, for a gate line to leave out
    // The gone.txt case has two failures, the missing check list and the full stdout; only the
    // first may be told. No expected text holds a gate line, although B.htm is a finding.
    const struct {
        std::vector<std::string> Args;
        bool Closed; // a pipe without a reader, else /dev/full
        int Status;
        std::string Err;
    } Cases[] = {
        {{"--checklist", "list.txt"}, true, 141, ""},
        {{"--checklist", "list.txt"}, false, 2, "tamrisk-cli: stdout: No space left on device.\n"},
        {{"--checklist", "gone.txt"}, false, 2, "tamrisk-cli: gone.txt: File not found.\n"},
        // No page line to write out at once: the listing fails at the end of the run.
        {{"--checklist", "/dev/null", "--listing"}, true, 141, ""},
        {{"--checklist", "/dev/null", "--listing"},
         false,
         2,
         "tamrisk-cli: stdout: No space left on device.\n"},
    };
    for (const auto& C : Cases) {
        // Each case is run twice, with the default output and with jsonl, and must end the same
        // way.
        for (const std::vector<std::string>& Format :
             {std::vector<std::string>{}, std::vector<std::string>{"--format", "jsonl"}}) {
            std::vector<std::string> Args = C.Args;
            Args.insert(Args.end(), Format.begin(), Format.end());
            Args.push_back("site/");
            int Out = -1;
            // The writing end of a pipe nobody reads, or a device that takes nothing; either way
            // Out is a descriptor this test owns and closes once the child has its copy.
            if (C.Closed) {
                int Pipe[2];
                ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
                ::close(Pipe[0]);
                Out = Pipe[1];
            } else {
                // The system's own device is used, so unlike the tests that make a node this one
                // runs without root.
                Out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
                ASSERT_GE(Out, 0);
            }
            test::TempDir Capture;
            const int Err =
                ::open((Capture.Prefix() + "err").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const pid_t Pid = test::StartCli(Dir.Path(), Args, Out, Err);
            ::close(Out);
            // Printed with each failure, since the arguments are the only thing that tells one
            // round from another.
            const std::string Shown = ::testing::PrintToString(Args);
            EXPECT_EQ(test::WaitForExit(Pid), C.Status) << Shown;
            ::close(Err);
            EXPECT_EQ(ReadFile(Capture.Prefix() + "err"), C.Err) << Shown;
        }
    }
}

TEST_F(TamriskCliOutputs, TheStepSummaryIsAddedWholeOrFailsAlone) {
    // The file already has a line from before, which must survive: the summary is added behind it
    // and does not replace it.
    const std::string Summary = Dir.Write("summary.md", "earlier step\n");
    // The name holds the byte 0xFF, which is never valid in UTF-8; the summary must still come out
    // whole and count no finding.
    Dir.Write("site/\xff.htm", "x\n");
    // The variable is set in the child only, so the environment of the test program stays as it
    // is.
    Outcome R = RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "github", "site/"},
                       [&] { ::setenv("GITHUB_STEP_SUMMARY", Summary.c_str(), 1); });
    EXPECT_EQ(R.Status, 0) << R.Err;
    // The colon is escaped for Markdown here, while the notice on stdout further down has it
    // plain.
    EXPECT_EQ(ReadFile(Summary), "earlier step\n### tamrisk\n\ntamrisk\\: 0 findings\n\n");
    // The checks so far hold for any user; what follows needs a device node.
    if (!IsRoot())
        return;
    const std::string Full = Device("full", 7);
    R = RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "github", "site/"},
               [&] { ::setenv("GITHUB_STEP_SUMMARY", Full.c_str(), 1); });
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "tamrisk-cli: GITHUB_STEP_SUMMARY=" + Full + ": No space left on device.\n");
    // The notice still goes out in full: the summary's failure shows in the status and on stderr
    // alone.
    EXPECT_EQ(R.Out, "::notice::tamrisk: 0 findings\n");
}

// Messages name the file and say what the number means.
TEST_F(TamriskCliOutputs, MessagesNameTheFileInWords) {
    // Longer than the 255 bytes that common Linux file systems allow for a name.
    const std::string Long(300, 'n');
    // "-" is taken as the name of a file and not as stdin. The last case gives an existing folder
    // as the output.
    const struct {
        std::vector<std::string> Args;
        std::string Err;
    } Cases[] = {
        {{"--checklist", "-", "site/"}, "tamrisk-cli: -: File not found.\n"},
        {{"--checklist", "none.txt", "site/"}, "tamrisk-cli: none.txt: File not found.\n"},
        {{"--checklist", "list.txt", "--format", "jsonl=" + Long, "site/"},
         "tamrisk-cli: " + Long + ": File name too long.\n"},
        {{"--checklist", "list.txt", "--format", "jsonl=site", "site/"},
         "tamrisk-cli: site: File access denied.\n"},
    };
    for (const auto& C : Cases) {
        const Outcome R = RunCli(Dir.Path(), C.Args);
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Err, C.Err);
    }
    // The longest name a folder takes is a name an output may have.
    const std::string Longest(246, 'o');
    const Outcome R =
        RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "jsonl=" + Longest, "site/"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    // Read back under the full name, so an output written under a shortened one would show as
    // "<missing>".
    EXPECT_TRUE(ReadFile(Dir.Prefix() + Longest).ends_with(WholeRunEnds));
}

// A spool that cannot be made is the output's failure before the run, never an abort.
TEST_F(TamriskCliOutputs, AJunitSpoolGoesWhereTmpdirSays) {
    // Nothing is wrong with j.xml itself; only the folder for temporary files is missing. The
    // message names the output that fails for it and not TMPDIR.
    Outcome R = RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "junit=j.xml", "site/"},
                       [] { ::setenv("TMPDIR", "/nonexistent-tamrisk-folder", 1); });
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "tamrisk-cli: j.xml: File not found.\n");
    EXPECT_EQ(ReadFile(Dir.Prefix() + "j.xml"), "<missing>");
    // To stdout, where no folder of its own is beside it: TMPDIR still says where.
    Dir.MakeFolder("shut");
    // Root may write into a folder whatever its mode, so the refusal can only be seen by a user
    // without privileges.
    test::RunUnprivileged(Dir, [&] {
        const std::string Shut = Dir.Prefix() + "shut";
        const Outcome Denied =
            RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "junit", "site/"},
                   [&] { ::setenv("TMPDIR", Shut.c_str(), 1); });
        EXPECT_EQ(Denied.Status, 2);
        EXPECT_EQ(Denied.Err, "tamrisk-cli: stdout: File access denied.\n");
        EXPECT_EQ(Denied.Out, "");
    });
}

// Stopped by a signal, a run leaves no file of its own behind.
TEST_F(TamriskCliOutputs, ASignalLeavesNoTemporaryFile) {
    // The check list is a FIFO that the test keeps open, so the run cannot come to its end and the
    // signal finds it at work, with outputs begun.
    for (const int Signal : {SIGINT, SIGTERM}) {
        // The second round uses the same name again, so the old FIFO is removed first; in the
        // first round there is none and the failed unlink does no harm.
        const std::string Fifo = Dir.Prefix() + "pipe.txt";
        ::unlink(Fifo.c_str());
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        Dir.Write("o.jsonl", "old\n");
        const pid_t Pid = test::StartCli(Dir.Path(),
                                         {"--checklist", "pipe.txt", "--format", "jsonl=o.jsonl",
                                          "--format", "junit=site/j.xml", "site/"},
                                         2, 2);
        // Blocks until the child has opened the FIFO for reading, so the run is known to have
        // started. It is closed only after the exit: closing it earlier would end the list and let
        // the run finish.
        const int Writer = ::open(Fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::write(Writer, "a.htm\n", 6), 6);
        // Time for the run to take in the page and begin its outputs; nothing tells the test from
        // outside when that has happened.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(Pid, Signal);
        // 130 for SIGINT and 143 for SIGTERM.
        EXPECT_EQ(test::WaitForExit(Pid), 128 + Signal);
        ::close(Writer);
        // The old content proves that no half-written output took the file's place.
        EXPECT_EQ(ReadFile(Dir.Prefix() + "o.jsonl"), "old\n");
        EXPECT_TRUE(HiddenFiles(Dir.Path()).empty());
    }
}

} // namespace
} // namespace tamrisk
