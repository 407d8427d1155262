#pragma once

#include <cstdint>
#include <string_view>

namespace tamrisk {

// What a line of the run reports, for the formats a machine reads. The text of a line stays the
// core's own; the rest is what the core knew when it wrote the line.
enum class RecordType : std::uint8_t {
    Page,    // the found line of a page, which is read next
    File,    // a listed file without a finding
    Folder,  // a listed folder without a finding
    Finding, // any line that reports something the site should fix
};

// Stable identities of the findings; their ids, levels and descriptions are the front end's.
enum class FindingRule : std::uint8_t {
    None,
    MissingPage,      // the not-found line of a check-list page
    TagMisuse,        // a tag row's misuse line
    ClosedUnopened,   // a tag row's unopened-closing line
    LeftOpen,         // a tag row's open-count line
    Frame,            // one "<frame>"
    CapitalLetter,    // a listed name with a Latin capital
    SizeUnknown,      // a listed file whose size could not be read
    CaseCollision,    // two names of one folder equal but for case; Target the earlier
    NotNfc,           // a name in valid UTF-8 that is not in NFC
    PageCaseMismatch, // a missing check-list page that exists in another case; Target the file
    BrokenLink,       // a local link to nothing; Reference the link
    LinkCaseMismatch, // a local link to a file only in another case; Reference, Target
    BrokenFragment,   // a link to an anchor that its page lacks; Reference the link
    FolderUnreadable, // a listed folder that could not be opened; Message why
    PageUnreadable,   // a page the link check could not read; Message why
    // An http(s) link of a page, by its last try; Reference the link as written, Target the final
    // URL, Message the reason, Status the last status received (0 for none).
    ExternalBroken,      // "Внешняя ссылка не работает"
    ExternalBlocked,     // "Сайт не дал проверить ссылку"
    ExternalRateLimited, // "Сайт ограничил число запросов"
    ExternalTimeout,     // "Внешняя ссылка не ответила"
    ExternalFragment, // "Нет такого якоря на внешней странице"; no Message
    ExternalMoved,    // "Ссылка перенесена навсегда"; Target the new place
    UnreferencedFile, // a listed file that no page or style sheet references, and no entry
    UnreachablePage,  // a referenced page that no chain of links reaches from an entry
    // What a page gets wrong, by --check content; Line where its tag begins (but favicon-missing).
    DuplicateId,       // "Повторяется id"; Reference the id
    ImgAltMissing,     // "У изображения нет alt"; Reference the src
    EmptyLink,         // "Пустая ссылка"; Reference the value, empty or "#"
    MixedContent,      // "Ресурс загружается по http"; Reference the URL
    InsecureLink,      // "Ссылка по http"; Reference the URL
    FaviconMissing,    // "Нет значка сайта (favicon)"; Path the entry page, no Line
    FolderLinkNoSlash, // "Ссылка на папку без / в конце"; Reference the link
};

enum class ListedEntry : std::uint8_t { None, File, Folder };

// One line of the run. The line as printed is Path (escaped, see PrintedPath.h) followed by Text
// when PathLeads, else Text alone. Views must copy what they keep: the bytes are the core's.
struct Record {
    RecordType Type = RecordType::Finding;
    FindingRule Rule = FindingRule::None;
    // A listed line can report two things: a capital (Rule) and a size that could not be read.
    FindingRule AlsoRule = FindingRule::None;
    bool PathLeads = false;
    std::string_view Path; // the page's or the entry's path, raw bytes; a folder's ends in "/"
    std::string_view Text; // what follows the path, or the whole line
    ListedEntry Entry = ListedEntry::None; // for listing lines
    std::int64_t Size = -1;                // a page's or a file's size; -1 when not known or none
    std::int64_t Line = 0;                 // the page's line (from 1), 0 when none
    std::int64_t Column = 0;               // the line's byte (from 1), 0 when none
    std::int64_t CheckListLine = 0;        // the check-list line that names the page (from 1)
    std::string_view Tag;                  // a tag finding's closing text
    std::int64_t Count = 0;                // a left-open finding's count
    std::string_view Target;               // the other path a name or link finding names, raw bytes
    std::string_view Reference; // a link finding's attribute value, as the parser gave it
    std::string_view Message;   // why a folder or a page could not be read, as the table says
    std::int32_t Status = 0;    // an external link's last HTTP status, 0 when none
};

} // namespace tamrisk
