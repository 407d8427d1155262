#include "TestUtil.h"
#include "cli/CommandLine.h"

#include <array>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tamrisk {
namespace {

TEST(ParseCommandLine, OptionsAndOperands) {
    using Action = CommandLine::Action;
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
    };
    for (const auto& C : Cases) {
        const CommandLine Parsed = ParseCommandLine(C.Args);
        const std::string Shown = ::testing::PrintToString(C.Args);
        ASSERT_EQ(Parsed.What, C.What) << Shown;
        if (C.What != Action::Run)
            continue;
        EXPECT_EQ(Parsed.PrintReport, C.Report) << Shown;
        EXPECT_EQ(Parsed.PrintListing, C.Listing) << Shown;
        EXPECT_EQ(Parsed.SiteDirectory, C.Site) << Shown;
        EXPECT_EQ(Parsed.CheckListPath, C.CheckList) << Shown;
    }
}

struct Outcome {
    int Status = -1;
    std::string Out;
    std::string Err;
};

std::string Slurp(int Fd) {
    std::string Text;
    char Chunk[65536];
    ssize_t Count;
    while ((Count = ::read(Fd, Chunk, sizeof Chunk)) > 0)
        Text.append(Chunk, static_cast<std::size_t>(Count));
    return Text;
}

// Runs the real tamrisk-cli in Folder with Args; stdout and stderr go to files, read afterwards.
Outcome RunCli(const std::filesystem::path& Folder, std::vector<std::string> Args) {
    test::TempDir Capture;
    const std::string OutPath = Capture.Prefix() + "out", ErrPath = Capture.Prefix() + "err";
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> Argv;
    std::string Program = TAMRISK_CLI;
    Argv.push_back(Program.data());
    for (auto& A : Args)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    Outcome Result;
    pid_t Pid = 0;
    {
        test::CurrentFolder Inside(Folder);
        if (posix_spawn(&Pid, Program.c_str(), &Actions, nullptr, Argv.data(), environ) != 0)
            return Result;
    }
    posix_spawn_file_actions_destroy(&Actions);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    Result.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    const int OutFd = ::open(OutPath.c_str(), O_RDONLY), ErrFd = ::open(ErrPath.c_str(), O_RDONLY);
    Result.Out = Slurp(OutFd);
    Result.Err = Slurp(ErrFd);
    ::close(OutFd);
    ::close(ErrFd);
    return Result;
}

class TamriskCli : public ::testing::Test {
protected:
    void SetUp() override {
        Dir.Write("clean/clean.htm", "<p>x</p>\nend\n");
        Dir.MakeFolder("clean/sub");
        Dir.Write("marked/Upper.htm", "");
        Dir.Write("clean.txt", "clean.htm\n");
        Dir.Write("open.txt", "clean.htm\nnone.htm\n");
        Dir.Write("folder.txt", "clean.htm\nsub\nclean.htm\n");
    }
    test::TempDir Dir;
};

TEST_F(TamriskCli, PrintsBothViewsUnderHeadings) {
    const Outcome R = RunCli(Dir.Path(), {"--checklist", "clean.txt", "clean/"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "");
    const std::string Report = "== Вывод файлов ==\nclean/clean.htm - 13байт\n";
    const std::string Heading = "== Вывод всех файлов ==\n";
    ASSERT_EQ(R.Out.substr(0, Report.size() + Heading.size()), Report + Heading);
    // Within a folder the order is the file system's.
    const std::string Listing = R.Out.substr(Report.size() + Heading.size());
    EXPECT_TRUE(Listing == "clean/clean.htm - 13 байт\nclean/sub/\n" ||
                Listing == "clean/sub/\nclean/clean.htm - 13 байт\n")
        << Listing;
}

TEST_F(TamriskCli, ExitStatusCountsTheFindingsOfBothViews) {
    const struct {
        std::vector<std::string> Args;
        int Status;
        std::string Out;
    } Cases[] = {
        {{"--report", "--checklist", "clean.txt", "clean/"}, 0, "clean/clean.htm - 13байт\n"},
        {{"--report", "--checklist", "open.txt", "clean/"}, 1,
         "clean/clean.htm - 13байт\nclean/none.htm - Файл не найден\n"},
        // Only the listing finds something (a capital letter), and it is not printed.
        {{"--report", "--checklist", "clean.txt", "marked/"}, 1, "marked/clean.htm - Файл не найден\n"},
        {{"--listing", "--checklist", "open.txt", "marked"}, 1,
         "marked/Upper.htm - 0 байт - Используеться большой символ\n"},
    };
    for (const auto& C : Cases) {
        const Outcome R = RunCli(Dir.Path(), C.Args);
        EXPECT_EQ(R.Status, C.Status) << ::testing::PrintToString(C.Args);
        EXPECT_EQ(R.Out, C.Out) << ::testing::PrintToString(C.Args);
        EXPECT_EQ(R.Err, "");
    }
}

TEST_F(TamriskCli, AnIoErrorKeepsWhatWasPrintedAndExitsWith2) {
    Outcome R = RunCli(Dir.Path(), {"--checklist", "folder.txt", "clean/"});
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, "== Вывод файлов ==\nclean/clean.htm - 13байт\nclean/sub - 0байт\n");
    EXPECT_EQ(R.Err, "tamrisk-cli: File access denied.\n");

    R = RunCli(Dir.Path(), {"--report", "clean/"}); // no filetest.txt here
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "tamrisk-cli: File not found.\n");
}

TEST_F(TamriskCli, UsageHelpAndVersion) {
    Outcome R = RunCli(Dir.Path(), {"--report", "--listing", "clean/"});
    EXPECT_EQ(R.Status, 64);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err.rfind("tamrisk-cli: ", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find("Usage: tamrisk-cli"), std::string::npos);

    R = RunCli(Dir.Path(), {});
    EXPECT_EQ(R.Status, 64);

    R = RunCli(Dir.Path(), {"--help"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, UsageText());

    R = RunCli(Dir.Path(), {"--version"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, "tamrisk-cli 1.0b\n");
}

// The demo site that the README's run command shows.
TEST(TamriskCliDemo, ReportOfTheExampleSite) {
    const Outcome R = RunCli(TAMRISK_EXAMPLES, {"--report", "site/"});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "");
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

} // namespace
} // namespace tamrisk
