/*
 * Tests the store of earlier successful answers: which results it keeps, how it writes them as
 * tab-separated lines, and which lines it accepts when reading them back. Results go in through
 * Record or as text through Read, and come out through Find, which answers only with entries that
 * are young enough and, if asked, have the page's ids. Time is passed in at construction, so ages
 * are exact and do not depend on the clock.
 */
#include "net/LinkCache.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tamrisk::net {
namespace {

constexpr std::int64_t Now = 1'800'000'000;
constexpr std::int64_t Day = 86400;

// Leaves the other fields at their defaults, so the answer has no redirects and no body read
// unless the test sets them.
CheckResult Answer(int Status, std::string Final = "https://example.org/a") {
    CheckResult Result;
    Result.Status = Status;
    Result.FinalUrl = std::move(Final);
    return Result;
}

TEST(LinkCache, KeepsOnly2xxFactsAndReadsBackWhatItWrote) {
    LinkCache Cache(Now, Day);
    CheckResult Moved = Answer(200, "https://example.org/new");
    Moved.Redirects = 2;
    Moved.AllPermanent = true;
    Cache.Record("https://example.org/old", Moved);
    CheckResult Page = Answer(200, "https://example.org/page");
    Page.BodyRead = true;
    // Each of these could break the line format: a tab separates fields, a space separates ids and
    // a percent sign starts an escape. The last one checks that bytes outside ASCII survive.
    Page.Ids = {"top", "a b", "50%", "tab\there", "\xC3\xA9t\xC3\xA9"};
    Cache.Record("https://example.org/page", Page);
    // A page that was read and has no ids must stay different from a page that was not read: the
    // first can answer a fragment link, the second cannot.
    CheckResult Empty = Answer(204, "https://example.org/empty");
    Empty.BodyRead = true;
    Cache.Record("https://example.org/empty", Empty);
    for (const int Status : {404, 429, 500, 503, 301}) {
        Cache.Record("https://example.org/failed" + std::to_string(Status), Answer(Status));
    }
    CheckResult Timeout;
    Timeout.Reason = Reason::Timeout;
    Cache.Record("https://example.org/timeout", Timeout);
    // The moved link, the page and the empty page. The five failing statuses and the timeout,
    // which has no status, leave nothing behind.
    EXPECT_EQ(Cache.Size(), 3u);

    // A later clock shows that reading keeps the time of the original check: the entry below still
    // has Now, and the text written again is identical.
    LinkCache Again(Now + 10, Day);
    std::size_t Bad = 0;
    Again.Read(Cache.Text(), [&](std::size_t) { ++Bad; });
    EXPECT_EQ(Bad, 0u);
    EXPECT_EQ(Again.Text(), Cache.Text());

    const LinkCache::Entry* Old = Again.Find("https://example.org/old", false);
    ASSERT_TRUE(Old);
    EXPECT_EQ(Old->Status, 200);
    EXPECT_EQ(Old->FinalUrl, "https://example.org/new");
    EXPECT_EQ(Old->Redirects, 2);
    EXPECT_TRUE(Old->AllPermanent);
    EXPECT_EQ(Old->Time, Now);
    // A fragment link needs the ids; an entry read without a body cannot answer it.
    EXPECT_FALSE(Again.Find("https://example.org/old", true));
    const LinkCache::Entry* Ids = Again.Find("https://example.org/page", true);
    ASSERT_TRUE(Ids);
    EXPECT_EQ(*Ids->Ids, Page.Ids);
    const LinkCache::Entry* None = Again.Find("https://example.org/empty", true);
    ASSERT_TRUE(None);
    EXPECT_TRUE(None->Ids->empty());
    EXPECT_FALSE(Again.Find("https://example.org/failed404", false));

    // What the cache answers is what the checker would have found.
    const CheckResult FromCache = FromCacheEntry(*Ids);
    EXPECT_TRUE(FromCache.FromCache);
    EXPECT_TRUE(FromCache.BodyRead);
    EXPECT_EQ(FromCache.Ids, Page.Ids);
    EXPECT_EQ(FromCache.Status, 200);
}

// Without the removal, a later run would go on answering 200 for a link already found broken.
TEST(LinkCache, AFailureTodayDropsWhatWasKept) {
    LinkCache Cache(Now, Day);
    Cache.Record("https://example.org/a", Answer(200));
    Cache.Record("https://example.org/a", Answer(404));
    EXPECT_FALSE(Cache.Find("https://example.org/a", false));
    EXPECT_EQ(Cache.Text(), "");
}

// The age limit is exclusive: at 86399 s an entry is kept, at 86400 s it is dropped. A time in the
// future is dropped as well. None of these lines is malformed, so the callback for bad lines must
// stay silent.
TEST(LinkCache, AgesEntriesOut) {
    LinkCache Cache(Now, Day);
    Cache.Read("https://example.org/fresh\t" + std::to_string(Now - Day + 1) +
                   "\t200\thttps://example.org/fresh\t0\t1\n"
                   "https://example.org/old\t" +
                   std::to_string(Now - Day) +
                   "\t200\thttps://example.org/old\t0\t1\n"
                   "https://example.org/future\t" +
                   std::to_string(Now + 5) + "\t200\thttps://example.org/future\t0\t1\n",
               [](std::size_t) { ADD_FAILURE(); });
    EXPECT_TRUE(Cache.Find("https://example.org/fresh", false));
    EXPECT_FALSE(Cache.Find("https://example.org/old", false));
    EXPECT_FALSE(Cache.Find("https://example.org/future", false));
}

TEST(LinkCache, SkipsEachLineItCannotReadAndSaysWhich) {
    const std::string Good =
        "https://example.org/a\t" + std::to_string(Now) + "\t200\thttps://example.org/a\t0\t1\n";
    const std::string T = std::to_string(Now);
    // After the empty and the shapeless line come, in order: a status outside 2xx, a flag other
    // than 0 or 1, a time that is no number, negative redirects, a missing field, one field too
    // many, an empty id between two spaces, a bad escape, an empty id at the end, and an empty
    // URL.
    const std::string Lines[] = {
        "",
        "garbage",
        "https://example.org/b\t" + T + "\t404\thttps://example.org/b\t0\t1",
        "https://example.org/b\t" + T + "\t200\thttps://example.org/b\t0\t2",
        "https://example.org/b\tsoon\t200\thttps://example.org/b\t0\t1",
        "https://example.org/b\t" + T + "\t200\thttps://example.org/b\t-1\t1",
        "https://example.org/b\t" + T + "\t200\thttps://example.org/b\t0",
        "https://example.org/b\t" + T + "\t200\thttps://example.org/b\t0\t1\tid\textra",
        "https://example.org/b\t" + T + "\t200\thttps://example.org/b\t0\t1\ta  b",
        "https://example.org/b\t" + T + "\t200\thttps://example.org/b\t0\t1\tbad%zz",
        "https://example.org/b\t" + T + "\t200\thttps://example.org/b\t0\t1\tend ",
        "\t" + T + "\t200\thttps://example.org/b\t0\t1",
    };
    std::string Text = Good;
    for (const std::string& Line : Lines)
        Text += Line + "\n";
    Text += Good;
    LinkCache Cache(Now, Day);
    std::vector<std::size_t> Bad;
    Cache.Read(Text, [&](std::size_t Line) { Bad.push_back(Line); });
    std::vector<std::size_t> Expected;
    for (std::size_t I = 0; I < std::size(Lines); ++I)
        Expected.push_back(I + 2);
    EXPECT_EQ(Bad, Expected);
    // The good line stands at both ends: the second copy shows that reading goes on after bad
    // lines, and that a repeated URL remains one entry.
    EXPECT_EQ(Cache.Size(), 1u);
    EXPECT_TRUE(Cache.Find("https://example.org/a", false));
}

TEST(LinkCache, FileRoundTripNamesTheFileOfABadLine) {
    test::TempDir Dir;
    const std::string Path = Dir.Prefix() + "links.cache";
    LinkCache Missing(Now, Day);
    // A file that does not exist yet is the normal state of a first run: it gives an empty cache
    // and no warning.
    Missing.ReadFile(Path, [](const std::string&) { ADD_FAILURE(); });
    EXPECT_EQ(Missing.Size(), 0u);

    LinkCache Cache(Now, Day);
    Cache.Record("https://example.org/a", Answer(200));
    Cache.WriteFile(Path);
    EXPECT_FALSE(std::filesystem::exists(Path + ".tmp"));
    {
        // The inner block closes the stream, so the added line is in the file before it is read
        // again.
        std::ofstream Out(Path, std::ios::app);
        Out << "not an entry\n";
    }
    LinkCache Read(Now, Day);
    std::vector<std::string> Warned;
    Read.ReadFile(Path, [&](const std::string& Where) { Warned.push_back(Where); });
    EXPECT_EQ(Warned, std::vector<std::string>{Path + ":2"});
    EXPECT_TRUE(Read.Find("https://example.org/a", false));
}

} // namespace
} // namespace tamrisk::net
