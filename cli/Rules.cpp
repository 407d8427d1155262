/*
 * Holds the table of what a finding can be and answers for it by number, by id and by record. The
 * number path is plain arithmetic: a rule's value less one is its row, so FindRule needs no
 * search, and a check at compile time keeps that true. RulesOf builds on FindRule to turn a
 * record's two rule fields into rows, while FindRuleById searches the ids. LevelName and FailsAt
 * work on a level alone and do not touch the table. The data is constant, so no order of calls
 * matters and the pointers given out stay valid for the whole run.
 */
#include "cli/Rules.h"

namespace tamrisk {

namespace {

// A row holds the rule, its id, its level, a short title, an explanation and a remedy.
// Neighbouring string literals join into one text, so the space at a break belongs inside the
// quotes. The array has RuleCount places: a row too many does not compile, and a row too few
// leaves a blank one at the end, which the check below turns down. FindRuleById compares these
// ids, so once one is renamed, text that still uses the old id finds nothing.
constexpr std::array<RuleInfo, RuleCount> Table{{
    {FindingRule::MissingPage, "missing-page", Level::Error, "A page of the check list is missing",
     "A line of the check list names a page that does not exist below the site folder.",
     "Add the page to the site, or correct or remove the check-list line that names it."},
    {FindingRule::TagMisuse, "tag-misuse", Level::Warning,
     "A tag pair is misused on the page's last line",
     "The page's last line opens the tag pair from a balance of zero and closes it at least as "
     "often "
     "as it stands open, which the tag check counts as a misuse.",
     "Look at the last line of the page: put the tag's opening and closing where they belong."},
    {FindingRule::ClosedUnopened, "closed-unopened", Level::Warning,
     "A tag is closed that was not opened",
     "A closing of the tag pair comes while no opening of it is open: the balance of openings "
     "and "
     "closings drops below zero. The location is the first closing that did so.",
     "Remove the stray closing tag, or add the opening it belongs to before it."},
    {FindingRule::LeftOpen, "left-open", Level::Warning, "A tag is opened and never closed",
     "At the end of the page the tag pair has more openings than closings. The location is the "
     "opening "
     "after which the balance never came back to zero.",
     "Close the tag after the opening the location names, or remove that opening."},
    {FindingRule::Frame, "frame", Level::Warning, "The page uses <frame>",
     "The page holds a <frame> tag. Frames break links, bookmarks and search engines.",
     "Replace the frame set with ordinary pages."},
    {FindingRule::CapitalLetter, "capital-letter", Level::Warning,
     "A name holds a capital Latin letter",
     "The name of a file or folder of the site holds a capital Latin letter. Web servers on "
     "case-sensitive file systems then miss links that spell the name in another case.",
     "Rename the file or folder in lower case, and the links to it."},
    {FindingRule::SizeUnknown, "size-unknown", Level::Warning,
     "The size of a file could not be read",
     "The listing found the file but could not read its size: it may be denied or broken.",
     "Check the file's permissions and links."},
    {FindingRule::CaseCollision, "case-collision", Level::Error,
     "Two names of a folder differ only in case",
     "Two entries of one folder have names that are equal after simple Unicode case folding, "
     "as a disk that ignores case compares them. Copied to such a disk, one overwrites the "
     "other.",
     "Rename one of the two, and the links to it."},
    {FindingRule::NotNfc, "not-nfc", Level::Warning, "A name is not in Unicode NFC",
     "The name is valid UTF-8 but not in Unicode normalisation form C, as names made on macOS "
     "may be. A "
     "server matches the usual (NFC) spelling of its URL against the bytes and misses it.",
     "Rename the file or folder to its NFC spelling."},
    {FindingRule::PageCaseMismatch, "page-case-mismatch", Level::Error,
     "A check-list page exists only in another case",
     "The check list names a page that does not exist, but a file does whose path differs from "
     "it only "
     "in case. A case-sensitive server will not find the page.",
     "Correct the check-list line, or rename the file, to the one spelling."},
    {FindingRule::BrokenLink, "broken-link", Level::Error, "A local link leads to nothing",
     "A link of the page names a file of the site that does not exist.",
     "Correct the link, or add the file it names."},
    {FindingRule::LinkCaseMismatch, "link-case-mismatch", Level::Error,
     "A local link spells its target in another case",
     "A link of the page names a file that exists only in another case: it works on a disk "
     "that ignores "
     "case and fails on a case-sensitive server.",
     "Spell the link as the file is spelled on disk."},
    {FindingRule::BrokenFragment, "broken-fragment", Level::Warning,
     "A link names an anchor its page lacks",
     "A link's fragment names no id and no <a name> in its target page.",
     "Correct the fragment, or add the anchor to the target page."},
    {FindingRule::FolderUnreadable, "folder-unreadable", Level::Warning,
     "A folder of the site could not be opened",
     "The listing found the folder but could not open it: it may be denied, or its path too "
     "long. Nothing below it was listed or checked.",
     "Check the folder's permissions, or shorten its path."},
    {FindingRule::PageUnreadable, "page-unreadable", Level::Error,
     "A page could not be read for the link check",
     "The link check could not open or read the page: it may be denied, gone, or not a "
     "regular file. Its links were not checked.",
     "Check the page's permissions, or make it a regular file."},
    {FindingRule::ExternalBroken, "external-broken", Level::Error, "An external link does not work",
     "The last try of an http(s) link of the page ended in 404, 410, another client error, a "
     "server error or a transport error.",
     "Correct the link, or remove it if the page is gone."},
    {FindingRule::ExternalBlocked, "external-blocked", Level::Warning,
     "A site refused to let the link be checked",
     "The server answered an http(s) link of the page with 401, 403 or 999: it may refuse "
     "robots, so the link may work in a browser.",
     "Open the link in a browser; if it works, mark its status with --status or ignore it."},
    {FindingRule::ExternalRateLimited, "external-rate-limited", Level::Warning,
     "A site limited the number of requests",
     "The server still answered an http(s) link of the page with 429 after the retries, or asked "
     "to wait longer than a minute.",
     "Check fewer links to the host at once (--host-concurrency, --host-interval), or later."},
    {FindingRule::ExternalTimeout, "external-timeout", Level::Warning,
     "An external link did not answer",
     "An http(s) link of the page got no answer within the timeout, after the retries.",
     "Try the link again later, or raise --timeout."},
    {FindingRule::ExternalFragment, "external-fragment", Level::Warning,
     "A link names an anchor its external page lacks",
     "An http(s) link's page answered with HTML that holds no id and no <a name> equal to the "
     "link's fragment, within the part of it that was read.",
     "Correct the fragment, or raise --max-body if the page is longer."},
    {FindingRule::ExternalMoved, "external-moved", Level::Note,
     "An external link has moved for good",
     "An http(s) link of the page leads through permanent redirects (301, 308) to a page that "
     "answers: the link should name its new place.",
     "Replace the link with the place it redirects to."},
    {FindingRule::UnreferencedFile, "unreferenced-file", Level::Warning,
     "No page and no style sheet references the file",
     "The file ships with the site, but no link, srcset, style sheet, <style> or style attribute "
     "of a page, no @import or url() of a style sheet and no <loc> of the root sitemap.xml names "
     "it, and no server or browser asks for it by name.",
     "Delete the file, link it, or name it in the ignore file when only a script loads it."},
    {FindingRule::UnreachablePage, "unreachable-page", Level::Warning,
     "No chain of links reaches the page from an entry",
     "Something references the page, but no chain of links from the home page (or another "
     "entry: --entry, the root sitemap.xml) leads to it: a crawler would never find it.",
     "Link the page from a reachable one, or give it as an entry."},
    {FindingRule::DuplicateId, "duplicate-id", Level::Error, "Two elements of a page share an id",
     "An element of the page has the id of an element before it. A fragment link reaches only "
     "the first of them, and scripts and labels that name the id find only that one.",
     "Give each element an id of its own, and update the links to the one that moved."},
    {FindingRule::ImgAltMissing, "img-alt-missing", Level::Warning, "An image has no alt text",
     "An <img> of the page has no alt attribute: a screen reader reads out its file name, and "
     "nothing stands in for it when it does not load. An empty alt marks a decorative image.",
     "Describe the image in its alt attribute, or write alt=\"\" when it is only decoration."},
    {FindingRule::EmptyLink, "empty-link", Level::Warning, "A link or a resource names nothing",
     "An <a> whose href is empty or just \"#\", or an <img>, <script> or <link> whose src or "
     "href is empty: the link leads back to the page itself, and the resource is the page "
     "requested again.",
     "Give the link or the resource its target, or remove it."},
    {FindingRule::MixedContent, "mixed-content", Level::Error,
     "A page loads a resource over plain http",
     "A resource of the page (an image, script, frame, media, object, style sheet, icon, "
     "manifest or preload) has an http: URL, or a relative one under an http: <base>. Served "
     "over HTTPS, the browser blocks it or warns.",
     "Load the resource over https:, or from the site itself."},
    {FindingRule::InsecureLink, "insecure-link", Level::Note, "A link goes to plain http",
     "An <a> of the page links to an http: URL: the page it opens is sent unencrypted, and may "
     "be changed on the way.",
     "Link to the https: address, when the other site has one."},
    {FindingRule::FaviconMissing, "favicon-missing", Level::Warning, "The site has no icon",
     "The site's folder holds no favicon.ico and its entry page declares no <link rel=\"icon\">. "
     "Every browser asks for /favicon.ico all the same, and gets a 404 on every visit.",
     "Add favicon.ico to the site's folder, or a <link rel=\"icon\"> to the entry page."},
    {FindingRule::FolderLinkNoSlash, "folder-link-no-slash", Level::Note,
     "A local link names a folder without a trailing /",
     "A link of the page names a folder of the site without the / at its end: the server answers "
     "it with a redirect to the folder's address with the /, one round trip more.",
     "End the link with /."},
}};

// FindRule, the baseline's rule indexes and SARIF's ruleIndex take a rule's place in the table for
// its number.
constexpr bool InRuleOrder() {
    for (std::size_t I = 0; I < Table.size(); ++I)
        if (static_cast<std::size_t>(Table[I].Rule) != I + 1)
            return false;
    // The loop alone would pass a table and a RuleCount that both stop short of this rule, so the
    // last one is named too. A rule added behind it needs a row, a higher RuleCount and its own
    // name in this line.
    return static_cast<std::size_t>(FindingRule::FolderLinkNoSlash) == RuleCount;
}
// Checked while compiling, so FindRule can pick a row by its number without looking whether it
// holds the rule asked for.
static_assert(InRuleOrder(), "the rule table must list every FindingRule but None, in its order");

} // namespace

// Hands out the table itself, not a copy: the address of an entry here equals the pointer that
// FindRule or FindRuleById returns for the same rule.
const std::array<RuleInfo, RuleCount>& AllRules() {
    return Table;
}

// Null means that the value names no rule, so a caller tests the result before using it.
// BrokenLink, for one, has the value 11, passes the range check and gets index 10.
const RuleInfo* FindRule(FindingRule Rule) {
    const auto Index = static_cast<std::size_t>(Rule);
    // None is 0, and the subtraction below would wrap it round to a huge index; a value above
    // RuleCount would lie past the end. RuleCount itself is in range and picks the last row.
    if (Index == 0 || Index > RuleCount)
        return nullptr;
    return &AllRules()[Index - 1];
}

// The whole id must match, case included: "broken-link" finds its row, while "Broken-Link" and
// "broken" find none. The rows stand in the order of the rules, not of the alphabet, so a binary
// search over the ids would not work here.
const RuleInfo* FindRuleById(std::string_view Id) {
    for (const RuleInfo& Rule : Table)
        if (Rule.Id == Id)
            return &Rule;
    // An empty id ends here as well, since no row has one.
    return nullptr;
}

// The names are string literals, so the view returned stays valid after the call.
std::string_view LevelName(Level Severity) {
    switch (Severity) {
    case Level::Error:
        return "error";
    case Level::Warning:
        return "warning";
    // Note leaves the switch for the return behind it, which gives every path a result. There is
    // no default label, so a compiler that checks switches over enums can point out a level added
    // later.
    case Level::Note:
        break;
    }
    return "note";
}

// Spells out each threshold instead of comparing numbers, so the result does not depend on the
// order in which Level or FailLevel declare their values. A warning fails at Warning and at Note,
// but not at Error or Never.
bool FailsAt(Level Severity, FailLevel FailOn) {
    switch (FailOn) {
    case FailLevel::Error:
        return Severity == Level::Error;
    case FailLevel::Warning:
        return Severity != Level::Note;
    case FailLevel::Note:
        return true;
    // Ends in the false below, so that not even an error fails the run.
    case FailLevel::Never:
        break;
    }
    return false;
}

// The rows found are packed at the front of Rules, and Count says how many of them to read.
RecordRules RulesOf(const Record& Line) {
    RecordRules Found;
    // A record of another type gives the empty result, whatever its rule fields hold.
    if (Line.Type != RecordType::Finding)
        return Found;
    // Rule comes before AlsoRule, so the main rule is first when both are set. None gives null and
    // takes up no place: CapitalLetter with None ends with Count 1, CapitalLetter with NotNfc with
    // Count 2. Rules needs room for two, as the loop runs twice; a further rule field added to
    // this list needs a further place there.
    for (const FindingRule Rule : {Line.Rule, Line.AlsoRule})
        if (const RuleInfo* Info = FindRule(Rule))
            Found.Rules[Found.Count++] = Info;
    return Found;
}

} // namespace tamrisk
