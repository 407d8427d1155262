#include "audit/AnchorCache.h"
#include "audit/AsciiCase.h"
#include "audit/PathSegments.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tamrisk {
namespace {

// ASCII letters alone, in any case; other bytes only as themselves, whatever the locale would
// fold (0xC9 and 0xE9 are É and é in Latin-1).
TEST(AsciiCase, OnlyAsciiLettersFold) {
    const struct {
        std::string_view A, B;
        bool Equal;
    } Cases[] = {
        {"charset", "CharSet", true},
        {"%2e", "%2E", true},
        {".HTM", ".htm", true},
        {"", "", true},
        {"top", "to", false},
        {"\xC9", "\xE9", false},
        {"[", "{", false},
        {"@", "`", false},
        {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
        {std::string_view("a\0b", 3), std::string_view("A\0C", 3), false},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(EqualsNoCase(C.A, C.B), C.Equal) << C.A << " / " << C.B;
    EXPECT_TRUE(StartsWithNoCase("<META charset", "<meta"));
    EXPECT_FALSE(StartsWithNoCase("<me", "<meta"));
    EXPECT_TRUE(EndsWithNoCase("site/A.HTML", ".html"));
    EXPECT_FALSE(EndsWithNoCase("tml", ".html"));
}

TEST(PathSegments, SplitAndJoinedAtEverySlash) {
    const struct {
        std::string_view Path;
        std::vector<std::string> Segments;
    } Cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"/", {"", ""}},
        {"a//b/", {"a", "", "b", ""}},
        {"../x/./y", {"..", "x", ".", "y"}},
    };
    for (const auto& C : Cases) {
        std::vector<std::string> Split;
        std::vector<bool> Last;
        ForEachSegment(C.Path, [&](std::string_view Segment, bool IsLast) {
            Split.emplace_back(Segment);
            Last.push_back(IsLast);
        });
        EXPECT_EQ(Split, C.Segments) << C.Path;
        std::vector<bool> OnlyTheLast(C.Segments.size(), false);
        OnlyTheLast.back() = true;
        EXPECT_EQ(Last, OnlyTheLast) << C.Path;
        std::string Joined = "p/";
        AppendSegments(Joined, C.Segments);
        EXPECT_EQ(Joined, "p/" + std::string(C.Path)) << C.Path;
    }
    std::string None = "p/";
    AppendSegments(None, {});
    EXPECT_EQ(None, "p/");
}

// Within the budget the least recently used page goes first; a page held keeps its anchors.
TEST(AnchorCache, DropsTheLeastRecentlyUsedWithinItsBudget) {
    // Each page below counts 1 + 64 bytes for its path and 1 + 48 for its one anchor: two fit.
    AnchorCache Cache(2 * 114 + 10);
    EXPECT_EQ(Cache.Find("a"), nullptr);
    EXPECT_EQ(*Cache.Remember("a", {"x"}), AnchorCache::Anchors{"x"});
    Cache.Remember("b", {"y"});
    EXPECT_EQ(*Cache.Remember("a", {"other"}), AnchorCache::Anchors{"x"}); // held: kept as it was
    Cache.Remember("c", {"z"}); // "b" is the least recently used
    EXPECT_TRUE(Cache.Contains("a"));
    EXPECT_FALSE(Cache.Contains("b"));
    ASSERT_NE(Cache.Find("c"), nullptr);
    EXPECT_EQ(*Cache.Find("c"), AnchorCache::Anchors{"z"});
    Cache.Remember("d", {"w"}); // "a" is now
    EXPECT_FALSE(Cache.Contains("a"));
    EXPECT_TRUE(Cache.Contains("c"));
    // A page larger than the budget alone is still kept: the page being checked needs it.
    AnchorCache Tiny(10);
    EXPECT_NE(Tiny.Remember("big", {"q"}), nullptr);
    EXPECT_TRUE(Tiny.Contains("big"));
}

} // namespace
} // namespace tamrisk
