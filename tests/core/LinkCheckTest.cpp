/*
 * Exercises the link check as a whole and in its parts: unreadable pages, scarce descriptors,
 * thread counts, page encodings, links that leave the root, and names that differ in case. The
 * end-to-end tests build a small site in a temporary folder, run the command line on it and
 * compare the check lines with expected ones arranged in the listing's order, since directory
 * order is not fixed. Others drive SiteAudit by hand, calling Listed for each page and then
 * Finish. Inotify watches, descriptor limits and thread counts show what the output cannot.
 */
#include "CliRun.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "analysis/RunAnalysis.h"
#include "audit/AuditRun.h"
#include "audit/FolderCache.h"
#include "audit/LinkTarget.h"
#include "audit/MatchPath.h"
#include "audit/PageDecode.h"
#include "audit/SiteAudit.h"
#include "cli/CommandLine.h"
#include "cli/Settings.h"
#include "cli/StreamView.h"
#include "rtl/IoError.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tamrisk {
namespace {

using test::CheckLines;
using test::InListingOrder;
using test::ListedPaths;
using test::RunIn;
using test::SplitLines;

// The check list is empty, so it adds no findings of its own. The listing is asked for because
// InListingOrder takes the order of the pages from it.
const std::vector<std::string_view> LinksOnly = {"--checklist", "/dev/null", "--listing", "--check",
                                                 "links"};

// Args is a copy, so LinksOnly stays as it is for the next test. The result holds views only: the
// text behind each must outlive the run.
std::vector<std::string_view> With(std::vector<std::string_view> Args,
                                   std::initializer_list<std::string_view> More) {
    Args.insert(Args.end(), More);
    return Args;
}

// Opens of the files of one folder, as inotify sees them, by name.
class OpenWatch {
public:
    // Non-blocking, so that Opened can drain the queue and return instead of waiting for an event
    // that may never come. The watch covers the folder's direct entries, not those of its
    // subfolders, and sees only opens made after this point.
    explicit OpenWatch(const std::string& Folder) : Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(Fd, 0) << std::strerror(errno);
        EXPECT_GE(::inotify_add_watch(Fd, Folder.c_str(), IN_OPEN), 0) << std::strerror(errno);
    }
    ~OpenWatch() { ::close(Fd); }
    // A copy would hold the same descriptor and close it a second time.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Reading removes events from the queue, so a second call returns only the opens made since
    // the first. Repeated opens of one name count once.
    std::set<std::string> Opened() {
        std::set<std::string> Names;
        // One read returns as many whole events as fit. The alignment is what makes the cast to
        // inotify_event valid.
        alignas(inotify_event) char Buffer[64 * 1024];
        for (;;) {
            const ssize_t Got = ::read(Fd, Buffer, sizeof Buffer);
            // An empty queue gives -1 with EAGAIN, the normal way out of the loop. Any other
            // failure also ends it, with the names gathered so far.
            if (Got <= 0)
                return Names;
            for (ssize_t At = 0; At < Got;) {
                const auto* Event = reinterpret_cast<const inotify_event*>(Buffer + At);
                // An event about the watched folder itself has no name and a length of 0.
                if (Event->len > 0)
                    Names.insert(Event->name);
                // len counts the name with its padding zeros, so events differ in size: a 16-byte
                // header with a len of 16 puts the next event 32 bytes on.
                At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
            }
        }
    }

private:
    int Fd;
};

// Stands between the page's path and the I/O message. No line number comes before it, because the
// finding is about the page as a whole.
const std::string Unreadable = " - Страница не прочитана: ";

// A page the link check cannot read is a finding in its own turn, among the other pages' findings
// in the listing's order; its message is the table's text.
TEST(UnreadablePages, EachIsAFindingInItsTurn) {
    // Each kind has a name in the folder like a page but is not a regular file, so the check has
    // to tell from the file's type, not from its name.
    enum class Make { Fifo, Socket, LinkToFifo, Device };
    const struct {
        const char* What;
        Make How;
    } Cases[] = {
        {"a FIFO", Make::Fifo},
        {"a socket", Make::Socket},
        {"a link to a FIFO", Make::LinkToFifo},
        {"a device", Make::Device},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        test::TempDir Dir;
        // p.html exists, so the link to it is not broken, but its anchor gives the check a second
        // reason to want the page. With gone.html missing here and in z.html, that makes 2 broken
        // links and 1 unreadable page, the 3 findings of the summary.
        Dir.Write("s/a.html", "<a href=\"p.html#x\">p</a> <a href=\"gone.html\">g</a>\n");
        Dir.Write("s/z.html", "<a href=\"gone.html\">g</a>\n");
        const std::string Page = Dir.Prefix() + "s/p.html";
        switch (C.How) {
        case Make::Fifo:
            // Opening a FIFO for reading blocks until a writer comes, so a check that simply
            // opened the page would hang here.
            ASSERT_EQ(::mkfifo(Page.c_str(), 0600), 0);
            break;
        case Make::Socket: {
            const int Socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un Address{};
            Address.sun_family = AF_UNIX;
            // The path goes into a fixed array together with its final zero, hence strictly less.
            ASSERT_LT(Page.size(), sizeof Address.sun_path);
            std::memcpy(Address.sun_path, Page.c_str(), Page.size() + 1);
            // bind is what creates the socket's file; closing the descriptor afterwards leaves the
            // name in the folder.
            ASSERT_EQ(::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
            ::close(Socket);
            break;
        }
        case Make::LinkToFifo:
            ASSERT_EQ(::mkfifo((Dir.Prefix() + "fifo").c_str(), 0600), 0);
            // A relative link is resolved from the folder that holds it, so from s/ this reaches
            // the FIFO in the temporary root.
            ASSERT_EQ(::symlink("../fifo", Page.c_str()), 0);
            break;
        case Make::Device:
            // A null device of its own: only root may make one.
            if (::geteuid() != 0)
                continue;
            ASSERT_EQ(::mknod(Page.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
            break;
        }
        // Both watches start once the files are in place, so that only the run's own opens are
        // seen. An open through a link is reported in the folder of the file it leads to, which is
        // why the root needs a watch too.
        OpenWatch Watch(Dir.Path().string());
        OpenWatch WatchSite(Dir.Prefix() + "s");
        const test::Outcome R = RunIn(Dir.Path(), With(LinksOnly, {"s/"}));
        EXPECT_EQ(R.Status, ExitFindings);
        EXPECT_EQ(R.Err, "tamrisk-cli: 3 findings (broken-link 2, page-unreadable 1)\n");
        EXPECT_EQ(
            CheckLines(R.Out),
            InListingOrder(
                R.Out, {{"s/a.html", {"s/a.html:1 - Ссылка на несуществующий файл: gone.html"}},
                        {"s/p.html", {"s/p.html" + Unreadable + "File access denied"}},
                        {"s/z.html", {"s/z.html:1 - Ссылка на несуществующий файл: gone.html"}}}))
            << R.Out;
        // Looked at, never opened: neither as a page nor for the anchor a.html asks of it.
        EXPECT_FALSE(WatchSite.Opened().contains("p.html"));
        EXPECT_FALSE(Watch.Opened().contains("fifo"));
    }
}

TEST(UnreadablePages, AMachineFormatCarriesTheMessage) {
    test::TempDir Dir;
    Dir.MakeFolder("s");
    ASSERT_EQ(::mkfifo((Dir.Prefix() + "s/p.htm").c_str(), 0600), 0);
    const test::Outcome R = RunIn(Dir.Path(), With(LinksOnly, {"--format", "jsonl", "s/"}));
    EXPECT_EQ(R.Status, ExitFindings);
    const std::vector<std::string> Lines = SplitLines(R.Out);
    ASSERT_FALSE(Lines.empty());
    // The site has one page and so one finding, expected behind the listing's own lines. The check
    // above keeps back() from being called on an empty vector.
    const auto Object = nlohmann::json::parse(Lines.back());
    EXPECT_EQ(Object["view"], "checks");
    // The text field is the whole line a person would read; path and message below repeat its two
    // ends separately, so a program need not split it.
    EXPECT_EQ(Object["text"], "s/p.htm" + Unreadable + "File access denied");
    EXPECT_EQ(Object["rule"], "page-unreadable");
    EXPECT_EQ(Object["level"], "error");
    EXPECT_EQ(Object["path"], "s/p.htm");
    EXPECT_EQ(Object["message"], "File access denied");
}

TEST(UnreadablePages, ADeniedPage) {
    test::TempDir Dir;
    Dir.Write("s/a.html", "<a href=\"gone.html\">g</a>\n");
    // This broken link must not be reported: its page cannot be read, so the page yields the
    // unreadable finding and nothing else.
    Dir.Write("s/p.html", "<a href=\"gone.html\">g</a>\n");
    // Mode 0 stops an ordinary user but not root, so the run has to be made without root's
    // privileges.
    ASSERT_EQ(::chmod((Dir.Prefix() + "s/p.html").c_str(), 0), 0);
    test::RunUnprivileged(Dir, [&] {
        const test::Outcome R = RunIn(Dir.Path(), With(LinksOnly, {"s/"}));
        EXPECT_EQ(R.Status, ExitFindings);
        EXPECT_EQ(
            CheckLines(R.Out),
            InListingOrder(R.Out,
                           {{"s/a.html", {"s/a.html:1 - Ссылка на несуществующий файл: gone.html"}},
                            {"s/p.html", {"s/p.html" + Unreadable + "File access denied"}}}))
            << R.Out;
    });
}

// A page the listing met and that is gone when its turn comes, or whose folder is.
TEST(UnreadablePages, AVanishedPage) {
    test::TempDir Dir;
    Dir.Write("s/a.html", "<a href=\"gone.html\">g</a>\n");
    AuditSettings Links;
    Links.Links = true;
    SiteAudit Audit(Dir.Prefix() + "s/", Links);
    const std::string S = Dir.Prefix() + "s/";
    // Called by hand in place of a listing. Neither gone.html nor the folder d was ever created,
    // which looks to the audit just like a page removed after it was listed. The findings must
    // follow the order of these calls.
    Audit.Listed(S + "gone.html");
    Audit.Listed(S + "a.html");
    Audit.Listed(S + "d/gone.htm");
    test::RecordingView Out;
    Audit.Finish(Out);
    // The two missing pages get different texts: the folder of the first still exists, while the
    // second has lost its folder as well.
    EXPECT_EQ(Out.Lines, (std::vector<std::string>{
                             S + "gone.html" + Unreadable + "File not found",
                             S + "a.html:1 - Ссылка на несуществующий файл: gone.html",
                             S + "d/gone.htm" + Unreadable + "Invalid filename",
                         }));
    ASSERT_EQ(Out.Records.size(), 3u);
    EXPECT_EQ(Out.Records[0].Rule, FindingRule::PageUnreadable);
    EXPECT_EQ(Out.Records[0].Path, S + "gone.html");
    EXPECT_EQ(Out.Records[0].Line, 0);
}

// Out of descriptors a page, a target's folder, or a page's converter is never skipped: the run
// ends with an I/O error about the file.
TEST(UnreadablePages, OutOfDescriptorsIsAnIoErrorAboutTheFile) {
    test::TempDir Dir;
    const std::string S = Dir.Prefix() + "s/";
    Dir.Write("s/a.html", "<a href=\"gone.html\">g</a>\n");
    // CB CF D4 is кот in KOI8-R and not valid UTF-8, so this page cannot be decoded without a
    // converter.
    Dir.Write("s/k.html", "<meta charset=\"koi8-r\"><a href=\"\xcb\xcf\xd4.html\">k</a>\n");
    // Passes only if Body throws an IoError with EMFILE that names File. A plain return is
    // recorded as a failure, and an exception of another type leaves the lambda and fails the
    // test.
    auto ExpectIoError = [](const std::function<void()>& Body, const std::string& File) {
        try {
            Body();
            ADD_FAILURE() << "no error about " << File;
        } catch (const IoError& Error) {
            EXPECT_EQ(Error.ErrorCode(), EMFILE);
            EXPECT_STREQ(Error.what(), "Too many open files");
            EXPECT_EQ(Error.File(), File);
        }
    };
    AuditSettings Links;
    Links.Links = true;
    test::RecordingView Out;
    {
        // Built before the limit is set, so that the error has to come from Listed or Finish and
        // be about the page.
        SiteAudit Audit(S, Links);
        const test::DescriptorLimit None(0);
        ExpectIoError(
            [&] {
                Audit.Listed(S + "a.html");
                Audit.Finish(Out);
            },
            S + "a.html");
    }
    {
        FolderCache Folders;
        const test::DescriptorLimit None(0);
        // Get has to throw: a folder taken for empty or missing would turn good links into it into
        // false findings.
        ExpectIoError([&] { Folders.Get(S); }, S);
    }
    {
        // The page opens; its converter would need one more.
        SiteAudit Audit(S, Links);
        const test::DescriptorLimit One(1);
        ExpectIoError(
            [&] {
                Audit.Listed(S + "k.html");
                Audit.Finish(Out);
            },
            S + "k.html");
    }
    // The two audits share Out. Neither may pass on a line before it throws, since part of a
    // result could be taken for the whole.
    EXPECT_TRUE(Out.Lines.empty());
}

// Through the real program under a low limit on descriptors: at every limit either the whole
// result or the I/O error, never fewer pages checked.
TEST(UnreadablePages, ALowDescriptorLimitGivesTheWholeResultOrTheError) {
    // The program is born with 0, 1, 2 and this process's descriptors that survive exec; a limit
    // leaves Free of the numbers below it unused.
    std::set<rlim_t> Born = {0, 1, 2};
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int Fd = std::stoi(Entry.path().filename().string());
        // Without close-on-exec a descriptor stays open in the program and occupies its number
        // there. A number that is no longer open gives -1 and is left out.
        const int Flags = ::fcntl(Fd, F_GETFD);
        if (Flags >= 0 && (Flags & FD_CLOEXEC) == 0)
            Born.insert(static_cast<rlim_t>(Fd));
    }
    test::TempDir Dir;
    // RLIMIT_NOFILE bounds the descriptor numbers, not how many are open, so Limit grows until
    // Free numbers below it are unused. With 0, 1, 2 and 5 taken and Free at 3, it counts 3, 4 and
    // 6 and ends at 7.
    auto Under = [&](const std::vector<std::string>& Args, rlim_t Free) {
        rlim_t Limit = 0;
        for (rlim_t Unused = 0; Unused < Free; ++Limit)
            Unused += Born.contains(Limit) ? 0u : 1u;
        return test::RunCli(Dir.Path(), Args, [Limit] {
            // Soft and hard limit are lowered together, so that the program cannot raise the soft
            // one again without privileges.
            const rlimit Lowered{Limit, Limit};
            ::setrlimit(RLIMIT_NOFILE, &Lowered);
        });
    };
    // The whole result, or the I/O error with no link finding printed; false when the loader
    // found no descriptor for a library and the program never ran.
    auto WholeOrError = [](const test::Outcome& R, const test::Outcome& Whole) {
        if (R.Status == 127 &&
            R.Err.find("error while loading shared libraries") != std::string::npos)
            return false;
        if (R.Status == ExitIoError) {
            // Only the end of the message is compared, because the file named before it depends on
            // where the descriptors ran out.
            EXPECT_TRUE(R.Err.ends_with(": Too many open files.\n")) << R.Err;
            EXPECT_EQ(R.Out.find("Ссылка"), std::string::npos) << R.Out;
        } else {
            EXPECT_EQ(R.Status, Whole.Status);
            EXPECT_EQ(R.Out, Whole.Out);
            EXPECT_EQ(R.Err, Whole.Err);
        }
        return true;
    };

    Dir.Write("s/a.html", "<a href=\"gone.html\">g</a>\n");
    // With one job the use of descriptors does not depend on how threads happen to interleave, so
    // each limit fails at a repeatable step.
    const std::vector<std::string> Args = {"--jobs",    "1",       "--checklist", "/dev/null",
                                           "--listing", "--check", "links",       "s/"};
    // The yardstick for the limited runs below, made without lowering the limit; it is asserted
    // first because comparing with a bad result would prove nothing.
    const test::Outcome Whole = test::RunCli(Dir.Path(), Args);
    ASSERT_EQ(Whole.Status, ExitFindings);
    ASSERT_EQ(CheckLines(Whole.Out),
              std::vector<std::string>{"s/a.html:1 - Ссылка на несуществующий файл: gone.html"});
    // Keeps the sweep honest: at least one limit must let the program start and then fail on the
    // page itself, not on something opened earlier.
    bool PageNamed = false;
    for (rlim_t Free = 1; Free <= 20; ++Free) {
        SCOPED_TRACE(Free);
        const test::Outcome R = Under(Args, Free);
        if (WholeOrError(R, Whole))
            PageNamed = PageNamed || R.Err == "tamrisk-cli: s/a.html: Too many open files.\n";
    }
    EXPECT_TRUE(PageNamed) << "no limit left the page without a descriptor";

    // Many pages on several threads, under what "ulimit -n 8" to 16 leaves: the same, whichever
    // page runs out.
    for (int I = 0; I < 40; ++I)
        Dir.Write("m/p" + std::to_string(I) + ".html", "<a href=\"gone.html\">g</a> <a href=\"p" +
                                                           std::to_string(I + 1) +
                                                           ".html#x\">n</a>\n<p id=\"x\">\n");
    const std::vector<std::string> Many = {"--jobs",    "4",       "--checklist", "/dev/null",
                                           "--listing", "--check", "links",       "m/"};
    const test::Outcome All = test::RunCli(Dir.Path(), Many);
    // Each of the 40 pages has one link to gone.html. The links to the next page work for p0 to
    // p38, but p39 points at p40.html, which does not exist: 40 + 1 = 41.
    ASSERT_EQ(CheckLines(All.Out).size(), 41u) << All.Out;
    // With just 0, 1 and 2 taken, 5 to 13 free numbers give limits of 8 to 16.
    for (rlim_t Free = 5; Free <= 13; ++Free) {
        SCOPED_TRACE(Free);
        WholeOrError(Under(Many, Free), All);
    }
}

// --jobs bounds the threads the run starts, the parse threads included: those alive while the
// listing runs, with the link check and without it. The site has pages and folders enough for
// every share to start its threads before the listing ends.
TEST(LinkCheckThreads, AtMostAsManyAsJobsAndNoneForOne) {
    test::TempDir Dir;
    constexpr std::size_t Pages = 40;
    // Every page is brought above 65536 bytes, so that parsing has real work to do while the
    // listing is still running.
    std::string Filler;
    while (Filler.size() < 65536)
        Filler += "<p>filler</p>\n";
    for (std::size_t I = 0; I < Pages; ++I)
        Dir.Write("s/p" + std::to_string(I) + ".html", "<a href=\"x.html\">x</a>\n" + Filler);
    // 5000 empty files over 100 folders, 50 in each: file 250 goes to d50.
    for (int I = 0; I < 5000; ++I)
        Dir.Write("s/d" + std::to_string(I % 100) + "/f" + std::to_string(I), "");
    // Takes the steps of a command-line run inside this process, where the threads can be counted,
    // and returns the highest count seen while listing lines came out.
    auto ThreadsDuringTheListing = [&](std::vector<std::string_view> Args, bool Links) {
        const CommandLine Parsed = ParseCommandLine(Args);
        EXPECT_EQ(Parsed.What, CommandLine::Action::Run) << Parsed.Error;
        test::RecordingView Report, Listing, Checks;
        int Seen = 0;
        int Lines = 0;
        // Counting on every 64th line keeps the cost down while still sampling the whole length of
        // the listing.
        Listing.OnLine = [&](const std::string&) {
            if (++Lines % 64 == 0)
                Seen = std::max(Seen, test::ThreadCount());
        };
        const RunSettings Run = ResolveSettings(Parsed);
        AuditRun Audit(Run.Audit, Run.SiteDirectory, Checks, Report, Listing);
        RunAnalysis(
            Run.SiteDirectory, Audit.Report(), Audit.Listing(), [] {}, Run.CheckListPath, Run.Jobs);
        // Finish comes only after RunAnalysis has gone through the site; the number of findings is
        // judged after it.
        Audit.Finish();
        // Each page links once to the missing x.html, so 40 findings show that the pages really
        // were parsed. Without the link check there must be none.
        EXPECT_EQ(Checks.Lines.size(), Links ? Pages : 0u);
        return Seen;
    };
    // The site is given as s/, a relative path, so the current folder has to be the temporary one.
    const test::CurrentFolder Here(Dir.Path());
    // A thread started once first: the thread sanitizer starts one of its own with the first.
    std::thread([] {}).join();
    const int Before = test::ThreadCount();
    for (const std::string_view Jobs : {"1", "3", "20"}) {
        SCOPED_TRACE(Jobs);
        // A thread left over from an earlier run would be counted in the next one, so the count
        // must be back at the baseline before each measurement.
        ASSERT_TRUE(test::ThreadCountComesTo(Before));
        const int Checked = ThreadsDuringTheListing(
            {"--jobs", Jobs, "--checklist", "/dev/null", "--check", "links", "s/"}, true);
        ASSERT_TRUE(test::ThreadCountComesTo(Before));
        const int Plain =
            ThreadsDuringTheListing({"--jobs", Jobs, "--checklist", "/dev/null", "s/"}, false);
        if (Jobs == "1") {
            EXPECT_EQ(Checked, Before); // the caller's thread alone parses
            EXPECT_EQ(Plain, Before);
        } else {
            // The caller's thread is already in Before, so the bound is on the threads added: from
            // a baseline of 1, three jobs allow a count of up to 4.
            EXPECT_LE(Plain - Before, Jobs == "3" ? 3 : 20);
            EXPECT_EQ(Checked, Plain); // the parse threads are a share of them, not more
            EXPECT_GT(Checked, Before);
        }
    }
}

// A browser's decoding of a local file: a byte-order mark, else the page's declaration, else
// UTF-8. A link is quoted as decoded, in UTF-8.
TEST(PageEncodings, LinksDecodedAsABrowserDecodesThePage) {
    // Puts the byte-order mark in front and then writes each unit in the chosen order: é, U+00E9,
    // becomes E9 00 little-endian and 00 E9 big-endian. Characters above U+FFFF are already
    // surrogate pairs in the literal, so units can be written one by one.
    auto Utf16 = [](std::u16string_view Text, bool Little) {
        std::string Bytes = Little ? "\xff\xfe" : "\xfe\xff";
        for (const char16_t Unit : Text) {
            const char High = static_cast<char>(Unit >> 8), Low = static_cast<char>(Unit & 0xff);
            Bytes.push_back(Little ? Low : High);
            Bytes.push_back(Little ? High : Low);
        }
        return Bytes;
    };
    // Only the first link has a file. The third holds a character outside the 16-bit range, so its
    // two units must be joined before it is quoted.
    const std::u16string_view Wide = u"<a href=\"café.html\">1</a>\n<a href=\"cafés.html\">2</a>\n"
                                     u"<a href=\"\U0001F600.html\">3</a>\n";
    const std::string Broken = " - Ссылка на несуществующий файл: ";
    // Lines holds what follows the page's path, from the colon on. In cp1251.html the bytes EA EE
    // F2 are кот, which exists, and EF B8 F1 are пёс, which does not. Its third link works
    // although that encoding has no é, because the entity is resolved to the character after
    // decoding.
    const struct {
        std::string Page, Bytes;
        std::vector<std::string> Lines; // café.html and кот.html exist, in s/ only
    } Cases[] = {
        {"bom.html",
         "\xef\xbb\xbf<a href=\"caf\xc3\xa9.html\">1</a>\n<a href=\"caf\xc3\xa9s.html\">2</a>\n",
         {":2" + Broken + "cafés.html"}},
        {"plain.html",
         "<a href=\"caf\xc3\xa9.html\">1</a>\n<a href=\"caf\xc3\xa9s.html\">2</a>\n",
         {":2" + Broken + "cafés.html"}},
        // The same links where there is no café.html.
        {"m/bom.html",
         "\xef\xbb\xbf<a href=\"caf\xc3\xa9.html\">1</a>\n",
         {":1" + Broken + "café.html"}},
        {"m/plain.html",
         "<p>\n<a href=\"caf\xc3\xa9.html\">1</a>\n",
         {":2" + Broken + "café.html"}},
        {"cp1251.html",
         "<meta charset=\"windows-1251\">\n<a href=\"\xea\xee\xf2.html\">1</a>\n"
         "<a href=\"\xef\xb8\xf1.html\">2</a> <a href=\"caf&eacute;.html\">3</a>\n",
         {":3" + Broken + "пёс.html"}},
        {"latin1.html",
         "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">\n"
         "<a href=\"caf\xe9.html\">1</a>\n<a href=\"caf\xe9s.html\">2</a>\n",
         {":3" + Broken + "cafés.html"}},
        {"bomwins.html",
         "\xef\xbb\xbf<meta charset=\"koi8-r\"><a href=\"caf\xc3\xa9.html\">1</a>\n"
         "<a href=\"caf\xc3\xa9s.html\">2</a>\n",
         {":2" + Broken + "cafés.html"}},
        // A bad byte is U+FFFD, and the rest of the page stays UTF-8.
        {"bad.html",
         "<a href=\"x\xff.html\">0</a>\n<a href=\"caf\xc3\xa9.html\">1</a>\n"
         "<a href=\"caf\xc3\xa9s.html\">2</a>\n",
         {":1" + Broken + "x\xef\xbf\xbd.html", ":3" + Broken + "cafés.html"}},
        {"le.html",
         Utf16(Wide, true),
         {":2" + Broken + "cafés.html", ":3" + Broken + "\U0001F600.html"}},
        {"be.html",
         Utf16(Wide, false),
         {":2" + Broken + "cafés.html", ":3" + Broken + "\U0001F600.html"}},
    };
    test::TempDir Dir;
    Dir.Write("s/café.html", "");
    Dir.Write("s/кот.html", "");
    // Kept by page, since the order of the pages is known only once the run has printed its
    // listing.
    std::map<std::string, std::vector<std::string>> Expected;
    for (const auto& C : Cases) {
        Dir.Write("s/" + C.Page, C.Bytes);
        for (const std::string& Line : C.Lines)
            Expected["s/" + C.Page].push_back("s/" + C.Page + Line);
    }
    const test::Outcome R = RunIn(Dir.Path(), With(LinksOnly, {"s/"}));
    EXPECT_EQ(R.Status, ExitFindings);
    EXPECT_EQ(CheckLines(R.Out), InListingOrder(R.Out, Expected)) << R.Out;
}

TEST(PageEncodings, SniffedAsABrowserDoes) {
    // Converter is set only for Kind::Other. Declared names map to the wider sets that browsers
    // use for them: latin1 to CP1252, euc-kr to CP949, gbk to GB18030. A declared utf-16 means
    // UTF-8, because a declaration readable as single bytes cannot stand in a UTF-16 page.
    const struct {
        // Only the first SniffBytes bytes count: behind that many spaces a declaration comes too
        // late and the page stays UTF-8.
        std::string Start;
        PageEncoding::Kind What;
        const char* Converter;
        // Length of the byte-order mark: 3 bytes for UTF-8, 2 for UTF-16, 0 when there is none.
        std::size_t Bom;
    } Cases[] = {
        {"\xef\xbb\xbf<meta charset=koi8-r>", PageEncoding::Kind::Utf8, nullptr, 3},
        {"\xff\xfe<\0", PageEncoding::Kind::Utf16Le, nullptr, 2},
        {"\xfe\xff\0<", PageEncoding::Kind::Utf16Be, nullptr, 2},
        {"<p>plain", PageEncoding::Kind::Utf8, nullptr, 0},
        {"<META CHARSET=KOI8-R>", PageEncoding::Kind::Other, "KOI8-R", 0},
        {"<meta charset=' cp1251 '>", PageEncoding::Kind::Other, "CP1251", 0},
        {"<meta/charset=latin1>", PageEncoding::Kind::Other, "CP1252", 0},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\">",
         PageEncoding::Kind::Other, "CP932", 0},
        {"<meta content='text/html;charset = \"euc-kr\"' http-equiv=content-type>",
         PageEncoding::Kind::Other, "CP949", 0},
        // A content without its http-equiv declares nothing.
        {"<meta content=\"text/html; charset=koi8-r\">", PageEncoding::Kind::Utf8, nullptr, 0},
        {"<meta charset=\"utf-16\">", PageEncoding::Kind::Utf8, nullptr, 0},
        {"<meta charset=\"no-such\"><meta charset=\"gbk\">", PageEncoding::Kind::Other, "GB18030",
         0},
        {"<!-- <meta charset=koi8-r> --><meta charset=cp1251>", PageEncoding::Kind::Other, "CP1251",
         0},
        {"<title x=\"<meta charset=koi8-r>\"><meta charset=iso-8859-2>", PageEncoding::Kind::Other,
         "ISO-8859-2", 0},
        {"<metal charset=koi8-r>", PageEncoding::Kind::Utf8, nullptr, 0},
        {std::string(SniffBytes, ' ') + "<meta charset=koi8-r>", PageEncoding::Kind::Utf8, nullptr,
         0},
        {"<meta charset=koi8-r", PageEncoding::Kind::Utf8, nullptr, 0}, // the tag never ends
    };
    for (const auto& C : Cases) {
        const PageEncoding Found = SniffEncoding(C.Start);
        EXPECT_EQ(Found.What, C.What) << C.Start;
        // Null becomes an empty string first: a std::string cannot be built from null, and two
        // bare pointers would be compared by address, not by text.
        EXPECT_EQ(Found.Converter == nullptr ? "" : Found.Converter,
                  std::string(C.Converter == nullptr ? "" : C.Converter))
            << C.Start;
        EXPECT_EQ(Found.Bom, C.Bom) << C.Start;
    }
}

// Pieces may cut a sequence anywhere: the text is the same as of the whole, each malformed part
// one U+FFFD.
TEST(PageEncodings, DecodedTheSameInAnyPieces) {
    const std::string R = "\xef\xbf\xbd";
    // An empty encoding means UTF-8. E2 82 is a good start of a longer sequence, so when b cuts it
    // short the two bytes give one U+FFFD; F0 80 80 is wrong from its second byte, so each byte
    // gives its own. The UTF-16 rows state their length because they contain zeros: D83D DE00
    // joins to U+1F600, while a lone D83D and an odd last byte are each replaced.
    const struct {
        PageEncoding Encoding;
        std::string Bytes, Text;
    } Cases[] = {
        {{},
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {{},
         "a\xe2\x82"
         "b",
         "a" + R + "b"},
        {{}, "\xf0\x80\x80", R + R + R}, // no F0 80: each byte alone
        {{}, "\xed\xa0\x80", R + R + R}, // a surrogate
        {{}, "\xc0\xaf\xff", R + R + R}, // overlong, and a byte never in UTF-8
        {{}, "x\xe2\x82", "x" + R},      // cut by the end
        {{PageEncoding::Kind::Utf16Le}, std::string("a\0=\xd8\x00\xde", 6), "a\xf0\x9f\x98\x80"},
        {{PageEncoding::Kind::Utf16Be}, std::string("\xd8\x3d\0a\0", 5), R + "a" + R},
        {{PageEncoding::Kind::Other, "CP1251"}, "\xea\xee\xf2", "кот"},
        {{PageEncoding::Kind::Other, "EUC-JP"}, "\xc6\xfc\xcb\xdc", "日本"},
        {{PageEncoding::Kind::Other, "EUC-JP"}, "\xc6", R},
        {{PageEncoding::Kind::Other, "CP1251"},
         "a\x98"
         "b",
         "a" + R + "b"}, // no character there
    };
    for (const auto& C : Cases) {
        std::string Whole;
        // The flag says that nothing follows. Only then can an unfinished sequence at the end be
        // judged malformed.
        PageDecoder(C.Encoding).Decode(C.Bytes, true, Whole);
        EXPECT_EQ(Whole, C.Text) << ::testing::PrintToString(C.Bytes);
        std::string Bytewise;
        // One decoder serves all the pieces, since it has to remember an unfinished sequence
        // between calls: after E2 it cannot know yet whether 82 AC will follow to make €.
        PageDecoder OneByOne(C.Encoding);
        for (std::size_t I = 0; I < C.Bytes.size(); ++I)
            OneByOne.Decode(std::string_view(C.Bytes).substr(I, 1), false, Bytewise);
        // An empty last piece settles what is still pending. For "x" with E2 82 behind it, the
        // U+FFFD can appear only now.
        OneByOne.Decode({}, true, Bytewise);
        EXPECT_EQ(Bytewise, C.Text) << ::testing::PrintToString(C.Bytes);
        std::string Scratch;
        // Text returns its result where Decode appends to a string; both must agree on the same
        // bytes.
        EXPECT_EQ(PageDecoder(C.Encoding).Text(C.Bytes, true, Scratch), C.Text)
            << ::testing::PrintToString(C.Bytes);
    }
}

// A link is followed only while its path stays below its page's root: an encoded "/" is no
// separator and ".." stops at the root, so nothing outside is ever opened; a folder the listing
// enters through a link is judged on its path and works.
TEST(LinkRoots, NothingOutsideTheRootIsOpened) {
    test::TempDir Dir;
    // The anchor a exists here, so a link that did reach this file would give no finding. That
    // links to it are reported as broken shows that they were not followed.
    Dir.Write("outside.html", "<p id=\"a\">\n");
    Dir.Write("elsewhere/e.html", "<p id=\"e\">\n");
    // With %2f kept inside a name, the first two links are one odd name each. %2e%2e does count as
    // "..", but from sub/ the first step reaches the root and the second stays there, so link 3
    // asks for site/outside.html, which does not exist. Link 5 goes through ext to a real page
    // with the anchor e and gives no finding.
    Dir.Write("site/sub/p.html", "<a href=\"..%2f..%2foutside.html#a\">1</a>\n"
                                 "<a href=\"..%2F..%2Foutside.html#b\">2</a>\n"
                                 "<a href=\"%2e%2e/%2e%2e/outside.html#a\">3</a>\n"
                                 "<a href=\"/..%2foutside.html#a\">4</a>\n"
                                 "<a href=\"../ext/e.html#e\">5</a>\n");
    // The base is a single folder name with encoded slashes in it, so link 6 falls in a folder
    // that is not below the root. In link 7 ".." drops that name and leaves site/outside.html,
    // which is missing.
    Dir.Write("site/b.html", "<base href=\"..%2f..%2fx/\">\n<a href=\"outside.html#a\">6</a>\n"
                             "<a href=\"../outside.html#a\">7</a>\n");
    ASSERT_EQ(::symlink("../elsewhere", (Dir.Prefix() + "site/ext").c_str()), 0);
    Dir.Write("list.txt", "../outside.html\n");
    // Watches the folder above the site, where outside.html lies, and starts after that file is
    // written so that the writing is not counted.
    OpenWatch Watch(Dir.Path().string());
    // Run from inside site/, so that "./" is the root and the temporary folder lies outside it.
    const test::Outcome R = RunIn(Dir.Path() / "site", With(LinksOnly, {"./"}));
    EXPECT_EQ(R.Status, ExitFindings);
    const std::string Broken = " - Ссылка на несуществующий файл: ";
    // Links are quoted as the page writes them, escapes and anchor included, not as the decoded
    // path.
    EXPECT_EQ(CheckLines(R.Out),
              InListingOrder(R.Out, {{"./sub/p.html",
                                      {"./sub/p.html:1" + Broken + "..%2f..%2foutside.html#a",
                                       "./sub/p.html:2" + Broken + "..%2F..%2Foutside.html#b",
                                       "./sub/p.html:3" + Broken + "%2e%2e/%2e%2e/outside.html#a",
                                       "./sub/p.html:4" + Broken + "/..%2foutside.html#a"}},
                                     {"./b.html",
                                      {"./b.html:2" + Broken + "outside.html#a",
                                       "./b.html:3" + Broken + "../outside.html#a"}}}))
        << R.Out;
    EXPECT_FALSE(Watch.Opened().contains("outside.html"));
}

// A segment must be one plain name. A slash inside it would add a level, and "." and ".." are
// steps, not names. Three dots are an ordinary name, and an empty segment is accepted, as behind a
// closing slash.
TEST(StaysBelowRoot, OneNameASegment) {
    const struct {
        // A zero byte is refused because system calls end a path there: "x", zero, "y" would open
        // x. The explicit length of 3 keeps that zero in the test string.
        std::vector<std::string> Segments;
        bool Below;
    } Cases[] = {
        {{"a", "b.html"}, true}, {{""}, true},
        {{"a", ""}, true},       {{"../x"}, false},
        {{"a/b"}, false},        {{".."}, false},
        {{"."}, false},          {{"a", std::string("x\0y", 3)}, false},
        {{"..."}, true},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(StaysBelowRoot(SitePlace{false, C.Segments}), C.Below)
            << ::testing::PrintToString(C.Segments);
}

// Names compared as a disk that ignores case compares them, in the name check, the link check and
// the check list's pages alike.
TEST(CaseFolding, NamesLinksAndCheckListPages) {
    test::TempDir Dir;
    // Only σ and ς clash, as both have the capital Σ. The pair i and İ stays apart, and so do ß
    // and ss, since letters are matched one to one.
    for (const char* Name : {"σ.html", "ς.html", "i.html", "İ.html", "ß.html", "ss.html"})
        Dir.Write(std::string("s/n/") + Name, "");
    // Just one form of each name exists here, so a link with another form either matches except
    // for case or, like İ.html, finds nothing.
    Dir.Write("s/l/σ.html", "");
    Dir.Write("s/l/i.html", "");
    Dir.Write("s/l/a.html", "<a href=\"ς.html\">1</a> <a href=\"İ.html\">2</a> <a "
                            "href=\"Σ.html\">3</a> <a href=\"I.html\">4</a>\n");
    Dir.Write("list.txt", "l/ς.html\n"); // below SITE_DIR
    const test::Outcome R =
        RunIn(Dir.Path(), {"--checklist", "list.txt", "--check", "names,links", "s/"});
    EXPECT_EQ(R.Status, ExitFindings);
    // The clash is reported at whichever of the two names is listed second. Directory order is not
    // fixed, so the expected line is chosen from the listing itself.
    const bool SigmaFirst = R.Out.find("\ns/n/σ.html ") < R.Out.find("\ns/n/ς.html ");
    const std::string Mismatch = " - Регистр букв в ссылке не совпадает с файлом: ";
    // The order is part of the expectation: the name clash, then the check list's page, then the
    // links of a.html as they stand in the page. Both capital and final sigma lead to the existing
    // σ.html.
    EXPECT_EQ(CheckLines(R.Out),
              (std::vector<std::string>{
                  SigmaFirst ? "s/n/ς.html - Имя совпадает с s/n/σ.html без учёта регистра"
                             : "s/n/σ.html - Имя совпадает с s/n/ς.html без учёта регистра",
                  "s/l/ς.html - Файл есть только с другим регистром букв: s/l/σ.html",
                  "s/l/a.html:1" + Mismatch + "ς.html -> s/l/σ.html",
                  "s/l/a.html:1 - Ссылка на несуществующий файл: İ.html",
                  "s/l/a.html:1" + Mismatch + "Σ.html -> s/l/σ.html",
                  "s/l/a.html:1" + Mismatch + "I.html -> s/l/i.html",
              }))
        << R.Out;
}

} // namespace
} // namespace tamrisk
