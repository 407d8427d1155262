#include "listing/ListedLine.h"

#include "listing/EnteringRule.h"
#include "listing/HasCapitalLetter.h"
#include "rtl/IoError.h"

#include <charconv>
#include <iterator>

namespace tamrisk {

namespace {

constexpr std::string_view CapitalMark = " - Используеться большой символ";
constexpr std::string_view SizeUnit = " байт";

// Appends the line held in Path, whose first PathEnd bytes are the listed path, as its record. A line
// can report a capital letter and a Problem (a size that could not be read, a folder that could not
// be opened, Message saying why) at once.
void AppendListedLine(ReportView& Listing, std::string& Path, std::size_t PathEnd,
                      ListedEntry Entry, std::int64_t EntrySize, bool Marked,
                      FindingRule Problem = FindingRule::None, std::string_view Message = {}) {
    if (Marked)
        Path.append(CapitalMark);
    const std::string_view Line = Path;
    Record Listed;
    Listed.PathLeads = true;
    Listed.Path = Line.substr(0, PathEnd);
    Listed.Text = Line.substr(PathEnd);
    Listed.Entry = Entry;
    Listed.Size = EntrySize;
    Listed.Message = Message;
    if (Marked || Problem != FindingRule::None) {
        Listed.Type = RecordType::Finding;
        Listed.Rule = Marked ? FindingRule::CapitalLetter : Problem;
        Listed.AlsoRule = Marked ? Problem : FindingRule::None;
    } else {
        Listed.Type = Entry == ListedEntry::Folder ? RecordType::Folder : RecordType::File;
    }
    Listing.Add(Listed);
}

} // namespace

void AppendFileLine(ReportView& Listing, std::string& Path, std::string_view Name, bool SizeUnknown,
                    std::int64_t Size) {
    const std::size_t PrefixLength = Path.size();
    Path.append(Name);
    const std::size_t PathEnd = Path.size();
    Path.append(" - ");
    if (SizeUnknown) {
        Path.push_back('?');
    } else {
        char Digits[24];
        const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Size);
        Path.append(Digits, Done.ptr);
    }
    Path.append(SizeUnit);
    AppendListedLine(Listing, Path, PathEnd, ListedEntry::File, SizeUnknown ? -1 : Size,
                     HasCapitalLetter(Name),
                     SizeUnknown ? FindingRule::SizeUnknown : FindingRule::None);
    Path.resize(PrefixLength);
}

void AppendFolderLine(ReportView& Listing, std::string& Path, std::string_view Name, int Failed) {
    const std::size_t PathEnd = Path.size();
    const bool Marked = HasCapitalLetter(Name);
    if (Failed == 0 || Failed == ENOENT || IsExhaustion(Failed)) {
        AppendListedLine(Listing, Path, PathEnd, ListedEntry::Folder, -1, Marked);
    } else {
        const std::string Why = IoErrorMessage(Failed, Path);
        AppendListedLine(Listing, Path, PathEnd, ListedEntry::Folder, -1, Marked,
                         FindingRule::FolderUnreadable, Why);
    }
    Path.resize(PathEnd);
    if (IsExhaustion(Failed))
        RaiseIoError(Failed, Path); // the folder it could not open
}

} // namespace tamrisk
