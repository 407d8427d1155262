/*
 * Checks the command line front end at three levels: parsing and resolving settings as plain
 * calls, the output classes writing to a pipe or file, and the real program run in a child
 * process. The program tests compare stdout, stderr and the exit status, which is 0 without
 * findings, 1 with findings, 2 when an error ends the run and 64 for wrong usage. Their fixture
 * builds a small site in a temporary folder. Several tests depend on timing or on blocking pipes,
 * so the order in which descriptors are opened and closed matters there.
 */
#include "cli/CommandLine.h"
#include "CliRun.h"
#include "LineRecords.h"
#include "TestUtil.h"
#include "cli/Settings.h"
#include "cli/StreamView.h"
#include "rtl/PrintedPath.h"
#include "rtl/WorkerPool.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tamrisk {
namespace {

using test::Outcome;
using test::RunCli;
using test::Slurp;
using test::StartCli;
using test::WaitForExit;

TEST(ParseCommandLine, OptionsAndOperands) {
    using Action = CommandLine::Action;
    // The last four columns count only in rows that expect Run. The other rows merely fill them,
    // since the loop goes on to the next case before settings are resolved.
    const struct {
        std::vector<std::string_view> Args;
        Action What;
        bool Report;
        bool Listing;
        std::string Site;
        std::string CheckList;
    } Cases[] = {
        {{"site/"}, Action::Run, true, true, "site/", "filetest.txt"},
        {{"--report", "site"}, Action::Run, true, false, "site", "filetest.txt"},
        {{"--listing", "site"}, Action::Run, false, true, "site", "filetest.txt"},
        {{"--checklist", "pages.txt", "s"}, Action::Run, true, true, "s", "pages.txt"},
        {{"--checklist=p.txt", "s"}, Action::Run, true, true, "s", "p.txt"},
        {{""}, Action::Run, true, true, "", "filetest.txt"},
        {{" site "}, Action::Run, true, true, " site ", "filetest.txt"}, // no trimming
        {{"--", "--report"}, Action::Run, true, true, "--report", "filetest.txt"},
        {{"-"}, Action::Run, true, true, "-", "filetest.txt"},
        {{"--help", "x", "y"}, Action::Help, true, true, "", "filetest.txt"},
        {{"--version"}, Action::Version, true, true, "", "filetest.txt"},
        {{}, Action::UsageError, true, true, "", "filetest.txt"},
        {{"a", "b"}, Action::UsageError, true, true, "", "filetest.txt"},
        {{"--report", "--listing", "s"}, Action::UsageError, true, true, "", "filetest.txt"},
        {{"--bogus", "s"}, Action::UsageError, true, true, "", "filetest.txt"},
        {{"s", "--checklist"}, Action::UsageError, true, true, "", "filetest.txt"},
        {{"--jobs", "0", "s"}, Action::UsageError, true, true, "", "filetest.txt"},
        {{"--jobs", "x", "s"}, Action::UsageError, true, true, "", "filetest.txt"},
        {{"--jobs=8x", "s"}, Action::UsageError, true, true, "", "filetest.txt"},
        {{"--jobs=1025", "s"}, Action::UsageError, true, true, "", "filetest.txt"},
        {{"s", "--jobs"}, Action::UsageError, true, true, "", "filetest.txt"},
    };
    for (const auto& C : Cases) {
        const CommandLine Parsed = ParseCommandLine(C.Args);
        const std::string Shown = ::testing::PrintToString(C.Args);
        // Stops the whole test on a wrong action, because the settings resolved below would then
        // mean nothing.
        ASSERT_EQ(Parsed.What, C.What) << Shown;
        if (C.What != Action::Run)
            continue;
        const RunSettings Run = ResolveSettings(Parsed);
        EXPECT_EQ(Run.PrintReport, C.Report) << Shown;
        EXPECT_EQ(Run.PrintListing, C.Listing) << Shown;
        EXPECT_EQ(Run.SiteDirectory, C.Site) << Shown;
        EXPECT_EQ(Run.CheckListPath, C.CheckList) << Shown;
    }
}

TEST(ParseCommandLine, JobsGivenOrOnePerProcessor) {
    // The accepted range runs from 1 to 1024, as 0 and 1025 are usage errors in the test above.
    // When the option is repeated the last one wins: 3 and then 2 gives 2.
    const struct {
        std::vector<std::string_view> Args;
        unsigned Jobs;
    } Cases[] = {
        {{"s"}, WorkerPool::ProcessorCount()},
        {{"--jobs", "1", "s"}, 1},
        {{"--jobs=8", "s"}, 8},
        {{"s", "--jobs", "1024"}, 1024},
        {{"--jobs", "3", "--jobs=2", "s"}, 2},
    };
    for (const auto& C : Cases) {
        const CommandLine Parsed = ParseCommandLine(C.Args);
        ASSERT_EQ(Parsed.What, CommandLine::Action::Run) << ::testing::PrintToString(C.Args);
        EXPECT_EQ(ResolveSettings(Parsed).Jobs, C.Jobs) << ::testing::PrintToString(C.Args);
    }
}

// What the run uses when the command line leaves an option out, and what it takes from the folder
// and the environment.
TEST(ResolveSettings, DefaultsTheFolderAndTheEnvironment) {
    test::TempDir Dir;
    // The default ignore file is looked for in the current folder, so the test needs one whose
    // content it controls.
    const test::CurrentFolder Here(Dir.Path());
    ::setenv("GITHUB_STEP_SUMMARY", "summary.md", 1);
    // Uses EXPECT, as a fatal assertion cannot stand in a function that returns a value.
    const auto Resolved = [](std::vector<std::string_view> Args) {
        const CommandLine Parsed = ParseCommandLine(Args);
        EXPECT_EQ(Parsed.What, CommandLine::Action::Run) << Parsed.Error;
        return ResolveSettings(Parsed);
    };
    RunSettings Run = Resolved({"s"});
    EXPECT_EQ(Run.Formats, (std::vector<FormatRequest>{{Format::Text, ""}})); // text to stdout
    EXPECT_EQ(Run.FailOn, FailLevel::Warning);
    EXPECT_EQ(Run.IgnoreFile, "");  // none: the default file does not exist
    EXPECT_EQ(Run.StepSummary, ""); // only for the github format
    EXPECT_EQ(Run.BaselineFile, "");
    EXPECT_FALSE(Run.Checks());
    EXPECT_EQ(std::filesystem::path(Run.CurrentFolder), std::filesystem::current_path());

    // The file is empty and still picked up: that it exists is enough. It is written only now so
    // that the first resolve above could show the case without it.
    Dir.Write(".tamriskignore", "");
    Run = Resolved({"--format", "sarif=s.sarif", "--format", "github", "s"});
    EXPECT_EQ(Run.IgnoreFile, ".tamriskignore");
    EXPECT_EQ(Run.StepSummary, "summary.md");
    EXPECT_EQ(Run.Formats.size(), 2u);
    // A file named by the option wins over the default one, which still exists here, and "mine"
    // need not exist to be accepted.
    EXPECT_EQ(Resolved({"--ignore-file", "mine", "s"}).IgnoreFile, "mine");
    ::unsetenv("GITHUB_STEP_SUMMARY");

    // The link check parses on half of --jobs; the listing keeps the rest.
    Run = Resolved({"--jobs", "5", "--check", "links", "s"});
    EXPECT_TRUE(Run.Checks());
    // Of 5 jobs, 5 / 2 rounds down to 2 for the check and 5 - 2 = 3 remain for the listing.
    EXPECT_EQ(Run.Audit.Jobs, 2u);
    EXPECT_EQ(Run.Jobs, 3u);
    Run = Resolved({"--jobs", "5", "--check", "names", "s"});
    // The names check takes no parsing threads, so the listing keeps all 5.
    EXPECT_EQ(Run.Audit.Jobs, 0u);
    EXPECT_EQ(Run.Jobs, 5u);
}

class TamriskCli : public ::testing::Test {
protected:
    // Runs anew for each test. The page in clean is 9 + 4 = 13 bytes, the size that the expected
    // outputs show. The folder marked holds no clean.htm, so clean.txt yields a missing page
    // there, and its one file has a capital letter for the listing to find.
    void SetUp() override {
        Dir.Write("clean/clean.htm", "<p>x</p>\nend\n");
        Dir.MakeFolder("clean/sub");
        Dir.Write("marked/Upper.htm", "");
        Dir.Write("clean.txt", "clean.htm\n");
        Dir.Write("open.txt", "clean.htm\nnone.htm\n");
        // Names a folder between two good pages, so a test can see that the run stops at the
        // folder and never reaches the third line.
        Dir.Write("folder.txt", "clean.htm\nsub\nclean.htm\n");
    }
    test::TempDir Dir;
};

TEST_F(TamriskCli, PrintsBothViewsUnderHeadings) {
    const Outcome R = RunCli(Dir.Path(), {"--checklist", "clean.txt", "clean/"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "");
    // The two views differ in a detail that is easy to lose: the report prints the size without a
    // space before the unit, the listing with one.
    const std::string Report = "== Вывод файлов ==\nclean/clean.htm - 13байт\n";
    const std::string Heading = "== Вывод всех файлов ==\n";
    // Has to be fatal: on a shorter output the substr below would throw instead of failing with a
    // message.
    ASSERT_EQ(R.Out.substr(0, Report.size() + Heading.size()), Report + Heading);
    // Within a folder the order is the file system's.
    const std::string Listing = R.Out.substr(Report.size() + Heading.size());
    EXPECT_TRUE(Listing == "clean/clean.htm - 13 байт\nclean/sub/\n" ||
                Listing == "clean/sub/\nclean/clean.htm - 13 байт\n")
        << Listing;
}

TEST_F(TamriskCli, ExitStatusCountsTheFindingsOfBothViews) {
    // The counts cover both views even when one is printed. In the last row clean.htm and none.htm
    // are both missing from marked and Upper.htm has a capital, which makes 2 + 1 = 3, though
    // stdout shows one line.
    const struct {
        std::vector<std::string> Args;
        int Status;
        std::string Out;
        std::string Err; // the counts, whichever view is printed
    } Cases[] = {
        {{"--report", "--checklist", "clean.txt", "clean/"}, 0, "clean/clean.htm - 13байт\n", ""},
        {{"--report", "--checklist", "open.txt", "clean/"},
         1,
         "clean/clean.htm - 13байт\nclean/none.htm - Файл не найден\n",
         "tamrisk-cli: 1 finding (missing-page 1)\n"},
        // Only the listing finds something (a capital letter), and it is not printed.
        {{"--report", "--checklist", "clean.txt", "marked/"},
         1,
         "marked/clean.htm - Файл не найден\n",
         "tamrisk-cli: 2 findings (missing-page 1, capital-letter 1)\n"},
        {{"--listing", "--checklist", "open.txt", "marked"},
         1,
         "marked/Upper.htm - 0 байт - Используеться большой символ\n",
         "tamrisk-cli: 3 findings (missing-page 2, capital-letter 1)\n"},
    };
    for (const auto& C : Cases) {
        const Outcome R = RunCli(Dir.Path(), C.Args);
        EXPECT_EQ(R.Status, C.Status) << ::testing::PrintToString(C.Args);
        EXPECT_EQ(R.Out, C.Out) << ::testing::PrintToString(C.Args);
        EXPECT_EQ(R.Err, C.Err);
    }
}

TEST_F(TamriskCli, AnIoErrorKeepsWhatWasPrintedAndExitsWith2) {
    Outcome R = RunCli(Dir.Path(), {"--checklist", "folder.txt", "clean/"});
    EXPECT_EQ(R.Status, 2);
    // The folder's own line is printed before reading it fails. The second clean.htm and the
    // heading of the listing are absent, as the error ends the run there.
    EXPECT_EQ(R.Out, "== Вывод файлов ==\nclean/clean.htm - 13байт\nclean/sub - 0байт\n");
    EXPECT_EQ(R.Err, "tamrisk-cli: clean/sub: File access denied.\n");

    R = RunCli(Dir.Path(), {"--report", "clean/"}); // no filetest.txt here
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "tamrisk-cli: filetest.txt: File not found.\n");
}

TEST_F(TamriskCli, UsageHelpAndVersion) {
    Outcome R = RunCli(Dir.Path(), {"--report", "--listing", "clean/"});
    EXPECT_EQ(R.Status, 64);
    EXPECT_EQ(R.Out, "");
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with the prefix.
    EXPECT_EQ(R.Err.rfind("tamrisk-cli: ", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find("Usage: tamrisk-cli"), std::string::npos);

    R = RunCli(Dir.Path(), {});
    EXPECT_EQ(R.Status, 64);

    R = RunCli(Dir.Path(), {"--help"});
    EXPECT_EQ(R.Status, 0);
    // Asked-for help goes to stdout with status 0, while the usage text after a mistake goes to
    // stderr with 64.
    EXPECT_EQ(R.Out, UsageText());

    R = RunCli(Dir.Path(), {"--version"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, "tamrisk-cli 1.0.0\n"); // the project's version
}

// A run that is still going (here: waiting for the rest of its check list) has already written what
// it printed, even to a file: a CI job that hangs or is killed keeps its log.
TEST_F(TamriskCli, PrintedLinesReachAFileWhileTheRunGoesOn) {
    // A pipe serves as the check list because its reader waits for more for as long as a writer
    // has it open, which keeps the run going.
    const std::string Fifo = Dir.Prefix() + "pipe.txt";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    test::TempDir Capture;
    const std::string OutPath = Capture.Prefix() + "out";
    const int OutFd = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const pid_t Pid =
        StartCli(Dir.Path(), {"--report", "--checklist", "pipe.txt", "clean/"}, OutFd, 2);
    // This open blocks until the child has opened the pipe for reading, so no other signal is
    // needed that the run has started.
    const int Writer = ::open(Fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::write(Writer, "none.htm\n", 9), 9);
    const std::string Expected = "clean/none.htm - Файл не найден\n";
    std::string Seen;
    // Waits at most 100 * 50 ms = 5 s and stops as soon as the line is there.
    for (int Try = 0; Try < 100 && Seen != Expected; ++Try) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Opened afresh on each try, so that every read starts at the beginning of the file.
        const int In = ::open(OutPath.c_str(), O_RDONLY | O_CLOEXEC);
        Seen = Slurp(In);
        ::close(In);
    }
    EXPECT_EQ(Seen, Expected);
    ::close(Writer);
    // Closing the writer ended the check list, so the run can finish; waiting before that would
    // hang. The one missing page makes the status 1.
    EXPECT_EQ(WaitForExit(Pid), 1);
    ::close(OutFd);
}

// Before a page is read, the found line and all before it are written out: the page may be slow.
TEST(LineOutput, WritesOutWhatItHoldsBeforeAPageIsRead) {
    int Pipe[2];
    // Non-blocking, so that reading the empty pipe returns at once instead of hanging the test.
    ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK), 0);
    // Reading also empties the pipe: each call shows only what was written since the call before.
    auto Held = [&] {
        char Bytes[256];
        const ssize_t Count = ::read(Pipe[0], Bytes, sizeof Bytes);
        return Count > 0 ? std::string(Bytes, static_cast<std::size_t>(Count)) : std::string();
    };
    {
        LineOutput Out(Pipe[1], std::chrono::milliseconds(0)); // no timer: only the page writes out
        StreamView Report(&Out, "");
        Report.Add(test::PathLine("a\\b", " - Файл не найден", RecordType::Finding));
        EXPECT_EQ(Held(), "");
        Report.Add(test::PathLine("p\n.htm", " - 3байт", RecordType::Page));
        // The page line pushes out the held finding together with itself. In paths a backslash is
        // doubled and a line feed becomes \x0a.
        EXPECT_EQ(Held(), "a\\\\b - Файл не найден\np\\x0a.htm - 3байт\n");
        Report.Add(test::TextLine("</p> - x", RecordType::Finding));
        EXPECT_EQ(Held(), "");
        // Three records went in, but the page is not a finding.
        EXPECT_EQ(Report.Findings(), 2u);
    }
    EXPECT_EQ(Held(), "</p> - x\n"); // and the rest at the end
    ::close(Pipe[0]);
    ::close(Pipe[1]);
}

// Paths past the buffer, plain and full of escapes, among short lines: each line as printed, whole
// and in order, however its pieces fall on the buffer's edges.
TEST(LineOutput, WritesHugePathsAsPrinted) {
    // Each round of three pieces has 1 + 3 + 6 = 10 bytes and prints as 4 + 4 + 6 = 14, so escapes
    // keep shifting against the edges of the buffer. The 40000 pieces give 133331 bytes, printed
    // as 186666.
    std::string Escaped;
    for (int I = 0; I < 40000; ++I)
        Escaped += (I % 3 == 0 ? "\n" : I % 3 == 1 ? "ab\\" : "cdefgh");
    const std::string Plain(300000, 'p');
    const struct {
        std::string Path, Rest;
    } Lines[] = {{"a", " - 1 байт"}, {Escaped, " - 2 байт"}, {"b/", ""},
                 {Plain, "/"},       {Escaped + Plain, ""},  {"", "the end"}};
    test::TempDir Dir;
    const std::string Path = Dir.Write("out.txt", "");
    std::string Expected;
    {
        const int Fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        LineOutput Out(Fd, std::chrono::milliseconds(0));
        for (const auto& L : Lines) {
            Out.WriteLine(test::PathLine(L.Path, L.Rest));
            AppendPrintedPath(Expected, L.Path);
            Expected.append(L.Rest).push_back('\n');
        }
        // Needed before the close: Out outlives the descriptor by a moment, and what it still held
        // could no longer be written.
        Out.Flush();
        ::close(Fd);
    }
    const std::string Written = test::ReadFile(Path);
    EXPECT_EQ(Written.size(), Expected.size());
    // Compared as a bool so that a failure does not print hundreds of kilobytes; the sizes above
    // give the first hint.
    EXPECT_TRUE(Written == Expected);
}

// A stdout that another step of a CI job left non-blocking, read late: the run waits for it.
TEST_F(TamriskCli, ANonBlockingStdoutReadLateGetsEveryLine) {
    // A listing line has 45 bytes besides the digits of its number, so 3000 of them come to about
    // 145 KB, past the 128 KB asserted below.
    for (int I = 0; I < 3000; ++I)
        Dir.Write("many/page-with-a-long-name-" + std::to_string(I) + ".htm", "");
    const Outcome Reference =
        RunCli(Dir.Path(), {"--listing", "--checklist", "/dev/null", "many/"});
    ASSERT_GT(Reference.Out.size(), 128u * 1024); // twice what a pipe holds
    int Pipe[2];
    ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
    // The flag belongs to the open pipe and not to one descriptor, so the child's stdout, a copy
    // of this one, is non-blocking as well.
    ASSERT_EQ(::fcntl(Pipe[1], F_SETFL, O_NONBLOCK), 0);
    const pid_t Pid =
        StartCli(Dir.Path(), {"--listing", "--checklist", "/dev/null", "many/"}, Pipe[1], 2);
    ::close(Pipe[1]);
    // Leaves the child time to fill the pipe and meet a refused write before anything is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Slurp returns only when no write end is open, which is why ours is closed above, right after
    // the start.
    const std::string Out = Slurp(Pipe[0]);
    ::close(Pipe[0]);
    EXPECT_EQ(WaitForExit(Pid), 0);
    EXPECT_TRUE(Out == Reference.Out) << Out.size() << " bytes of " << Reference.Out.size();
}

// Both front ends show an error by the same text; running out of memory reads "Out of memory".
TEST_F(TamriskCli, RunningOutOfMemoryIsReportedAsTheWindowShowsIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    // One line of 300 MB (a sparse file of NUL bytes) under a 200 MB address-space limit.
    const std::string CheckList = Dir.Prefix() + "huge.txt";
    const int Fd = ::open(CheckList.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::ftruncate(Fd, 300 << 20), 0);
    ::close(Fd);
    // The limit is set in the child after the fork, so the test process keeps its own address
    // space unlimited by it.
    const Outcome R = RunCli(Dir.Path(), {"--checklist", "huge.txt", "clean/"}, [] {
        const rlimit Limit{200 << 20, 200 << 20};
        ::setrlimit(RLIMIT_AS, &Limit);
    });
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "tamrisk-cli: Out of memory.\n");
}

// The demo site that the README's run command shows.
TEST(TamriskCliDemo, ReportOfTheExampleSite) {
    const Outcome R = RunCli(TAMRISK_EXAMPLES, {"--report", "site/"});
    EXPECT_EQ(R.Status, 1);
    // The counts add up to 1 + 1 + 1 + 3 + 1 + 2 = 9, while stdout has 7 finding lines: the two
    // capital letters belong to the listing, which --report leaves out.
    EXPECT_EQ(R.Err, "tamrisk-cli: 9 findings (missing-page 1, tag-misuse 1, closed-unopened 1, "
                     "left-open 3, frame 1, "
                     "capital-letter 2)\n");
    EXPECT_EQ(R.Out, "site/index.htm - 168байт\n"
                     "</tr> - Ошибка, тэг открыт 1 раза и не закрыт\n"
                     "</p> - Ошибка, тэг открыт 1 раза и не закрыт\n"
                     "Используется тэг <frame>\n"
                     "site/about.htm - 104байт\n"
                     "site/Docs/Guide.htm - 86байт\n"
                     "</tr> - Ошибка, не открытый тэг закрыт\n"
                     "</p> - Ошибка, неправильно использован тэг\n"
                     "</p> - Ошибка, тэг открыт 1 раза и не закрыт\n"
                     "site/missing.htm - Файл не найден\n");
}

// The real program at any thread count prints the same bytes and ends the same way: pages and
// listing, findings, a page that ends the run.
TEST_F(TamriskCli, EveryJobsPrintsTheSameBytes) {
    for (int I = 0; I < 40; ++I) {
        const std::string Name = "site/d" + std::to_string(I);
        Dir.Write(Name + "/index.htm",
                  "<p>" + std::string(static_cast<std::size_t>(I), 'x') + "</p>\n<frame>\n");
        Dir.Write(Name + "/Upper/page.htm", "<b>\n");
    }
    std::string Pages;
    for (int I = 0; I < 40; ++I)
        Pages += "d" + std::to_string(I) + (I % 7 == 0 ? "/none.htm\n" : "/index.htm\n");
    Dir.Write("pages.txt", Pages);
    // The folder d3 ends the run in the middle. Nothing of the second copy of Pages may be
    // printed, even if other threads have already worked ahead on it.
    Dir.Write("ends.txt", Pages + "d3\n" + Pages);
    for (const char* List : {"pages.txt", "ends.txt"}) {
        SCOPED_TRACE(List);
        const Outcome Reference = RunCli(Dir.Path(), {"--jobs", "1", "--checklist", List, "site/"});
        // Guards the comparisons below, which would also hold if every run printed next to
        // nothing.
        EXPECT_GT(Reference.Out.size(), 2000u);
        for (const std::string Jobs : {"--jobs=2", "--jobs=8", ""}) { // "": the default
            std::vector<std::string> Args = {"--checklist", List, "site/"};
            if (!Jobs.empty())
                Args.insert(Args.begin(), Jobs);
            const Outcome R = RunCli(Dir.Path(), Args);
            EXPECT_EQ(R.Status, Reference.Status) << Jobs;
            EXPECT_EQ(R.Out, Reference.Out) << Jobs;
            EXPECT_EQ(R.Err, Reference.Err) << Jobs;
        }
    }
}

} // namespace
} // namespace tamrisk
