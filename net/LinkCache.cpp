/*
 * Keeps successful link results in a map by URL and turns that map to and from tab-separated text.
 * Read passes each line through ParseLine and leaves out entries that are too old, so Find makes
 * no age test of its own. Record replaces or erases single entries, and WriteFile saves what Text
 * builds. Reading has to come before recording, because a line read later overwrites the entry
 * already held for its URL. AppendEscaped and Unescape share NeedsEscape, so a change to that set
 * of bytes changes both writing and reading.
 */
#include "net/LinkCache.h"

#include "rtl/IoError.h"
#include "rtl/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

namespace tamrisk::net {
namespace {

// An id may hold any byte but the field and line separators; those and "%" go as %XX.
bool NeedsEscape(unsigned char C) {
    // C is unsigned so that UTF-8 bytes, 0x80 and up, pass unescaped; as negative chars they would
    // count as below the blank.
    return C <= ' ' || C == '%' || C == 0x7f;
}

void AppendEscaped(std::string& Out, std::string_view Text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (const char C : Text) {
        const auto Byte = static_cast<unsigned char>(C);
        if (NeedsEscape(Byte)) {
            Out += '%';
            // The high four bits choose the first digit and the low four the second: a tab, 0x09,
            // becomes %09.
            Out += Hex[Byte >> 4];
            Out += Hex[Byte & 15];
        } else {
            Out += C;
        }
    }
}

// Lower-case digits are refused, since AppendEscaped writes none; -1 stands for no digit.
int HexDigit(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

// Nothing when Text is not as AppendEscaped writes.
std::optional<std::string> Unescape(std::string_view Text) {
    std::string Out;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const auto Byte = static_cast<unsigned char>(Text[I]);
        if (Byte != '%') {
            if (NeedsEscape(Byte))
                return std::nullopt;
            Out += Text[I];
            continue;
        }
        // Both digits must be there before they are read: for "%4", I + 2 is 2, the size, and the
        // test stops at once.
        if (I + 2 >= Text.size() || HexDigit(Text[I + 1]) < 0 || HexDigit(Text[I + 2]) < 0)
            return std::nullopt;
        Out += static_cast<char>(HexDigit(Text[I + 1]) * 16 + HexDigit(Text[I + 2]));
        I += 2;
    }
    return Out;
}

// The views point into Line and last only as long as its text. Empty fields are kept, so a
// trailing tab yields an empty last field; ParseLine relies on that.
std::vector<std::string_view> SplitFields(std::string_view Line) {
    std::vector<std::string_view> Fields;
    for (;;) {
        const auto Tab = Line.find('\t');
        Fields.push_back(Line.substr(0, Tab));
        if (Tab == std::string_view::npos)
            return Fields;
        Line.remove_prefix(Tab + 1);
    }
}

// The whole of Text must be the number: "12x" leaves End at the 'x' and fails, though Value is
// already 12 by then. Use Value only after true.
template <typename Number> bool ParseNumber(std::string_view Text, Number& Value) {
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return !Text.empty() && Error == std::errc() && End == Text.data() + Text.size();
}

// A "%" is let through because URLs are stored as they stand, with their own escapes, and are not
// unescaped on reading.
bool IsUrlField(std::string_view Text) {
    if (Text.empty())
        return false;
    for (const char C : Text)
        if (NeedsEscape(static_cast<unsigned char>(C)) && C != '%')
            return false;
    return true;
}

// Nothing when Line is not a cache entry.
std::optional<std::pair<std::string, LinkCache::Entry>> ParseLine(std::string_view Line) {
    const auto Fields = SplitFields(Line);
    if (Fields.size() != 6 && Fields.size() != 7)
        return std::nullopt;
    LinkCache::Entry Entry;
    // The tests run left to right, so a number is compared only once it has been parsed. The
    // status range is the one Record keeps.
    if (!IsUrlField(Fields[0]) || !ParseNumber(Fields[1], Entry.Time) ||
        !ParseNumber(Fields[2], Entry.Status) || Entry.Status < 200 || Entry.Status > 299 ||
        !IsUrlField(Fields[3]) || !ParseNumber(Fields[4], Entry.Redirects) || Entry.Redirects < 0 ||
        (Fields[5] != "0" && Fields[5] != "1"))
        return std::nullopt;
    Entry.FinalUrl = Fields[3];
    Entry.AllPermanent = Fields[5] == "1";
    // A seventh field that is empty skips the loop and gives an empty list: a body was read and
    // held no ids. Six fields leave Ids unset, which means no body was read.
    if (Fields.size() == 7) {
        std::vector<std::string> Ids;
        std::string_view Rest = Fields[6];
        while (!Rest.empty()) {
            const auto Blank = Rest.find(' ');
            auto Id = Unescape(Rest.substr(0, Blank));
            if (!Id || Id->empty())
                return std::nullopt;
            Ids.push_back(std::move(*Id));
            Rest = Blank == std::string_view::npos ? std::string_view() : Rest.substr(Blank + 1);
            // A blank must be followed by another id: "a b " fails here, and "a  b" fails above on
            // the empty id.
            if (Blank != std::string_view::npos && Rest.empty())
                return std::nullopt;
        }
        Entry.Ids = std::move(Ids);
    }
    return std::make_pair(std::string(Fields[0]), std::move(Entry));
}

} // namespace

void LinkCache::Read(std::string_view Text, const std::function<void(std::size_t Line)>& BadLine) {
    std::size_t Number = 0;
    while (!Text.empty()) {
        const auto End = Text.find('\n');
        const std::string_view Line = Text.substr(0, End);
        Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
        // Counted before parsing, so bad and aged lines keep the numbers after them right.
        ++Number;
        auto Parsed = ParseLine(Line);
        if (!Parsed) {
            BadLine(Number);
            continue;
        }
        // An entry exactly MaxAge old is dropped: with Now 1000 and MaxAge 100, time 901 stays and
        // 900 goes. A time in the future is dropped as well. Neither is reported as a bad line.
        if (Parsed->second.Time > Now || Now - Parsed->second.Time >= MaxAge)
            continue;
        Entries.insert_or_assign(std::move(Parsed->first), std::move(Parsed->second));
    }
}

void LinkCache::ReadFile(const std::string& Path,
                         const std::function<void(const std::string&)>& BadLine) {
    UniqueFd Fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!Fd) {
        if (errno == ENOENT)
            return;
        RaiseIoError(errno, Path);
    }
    std::string Text;
    char Buffer[65536];
    for (;;) {
        const ssize_t Got = ::read(Fd.Get(), Buffer, sizeof Buffer);
        if (Got < 0) {
            // A signal came before any byte was read, so the same read is tried again.
            if (errno == EINTR)
                continue;
            RaiseIoError(errno, Path);
        }
        if (Got == 0)
            break;
        Text.append(Buffer, static_cast<std::size_t>(Got));
    }
    // Parsing waits until the file has been read to its end, so a failed read leaves Entries
    // unchanged.
    Read(Text, [&](std::size_t Line) { BadLine(Path + ":" + std::to_string(Line)); });
}

// The pointer leads into the map: a later Record for the same URL overwrites or erases what it
// points to, while changes to other URLs leave it valid.
const LinkCache::Entry* LinkCache::Find(const std::string& Url, bool NeedIds) const {
    const auto It = Entries.find(Url);
    if (It == Entries.end() || (NeedIds && !It->second.Ids))
        return nullptr;
    return &It->second;
}

void LinkCache::Record(const std::string& Url, const CheckResult& Result) {
    // No status at all, or a 2xx with another Reason, also drops the entry, so that an earlier
    // success cannot answer for the URL in a later run.
    if (!Result.Status || *Result.Status < 200 || *Result.Status > 299 ||
        Result.Reason != Reason::Status) {
        Entries.erase(Url);
        return;
    }
    Entry Kept;
    Kept.Time = Now;
    Kept.Status = *Result.Status;
    Kept.FinalUrl = Result.FinalUrl;
    Kept.Redirects = Result.Redirects;
    Kept.AllPermanent = Result.AllPermanent;
    // The old ids are copied before insert_or_assign replaces the entry that holds them.
    if (Result.BodyRead)
        Kept.Ids = Result.Ids;
    else if (const auto Old = Entries.find(Url); Old != Entries.end() && Old->second.Ids)
        Kept.Ids = Old->second.Ids; // a HEAD today says nothing against the ids read before
    Entries.insert_or_assign(Url, std::move(Kept));
}

std::string LinkCache::Text() const {
    std::string Out;
    for (const auto& [Url, Kept] : Entries) {
        Out += Url;
        // The order must match the field indexes in ParseLine; the redirect count stands between
        // the final URL and the permanent flag.
        Out += '\t' + std::to_string(Kept.Time) + '\t' + std::to_string(Kept.Status) + '\t';
        Out += Kept.FinalUrl;
        Out += '\t' + std::to_string(Kept.Redirects) + '\t' + (Kept.AllPermanent ? "1" : "0");
        // The tab is written even for an empty list, as it alone tells "no ids" from "no body
        // read".
        if (Kept.Ids) {
            Out += '\t';
            for (std::size_t I = 0; I < Kept.Ids->size(); ++I) {
                if (I > 0)
                    Out += ' ';
                AppendEscaped(Out, (*Kept.Ids)[I]);
            }
        }
        Out += '\n';
    }
    return Out;
}

void LinkCache::WriteFile(const std::string& Path) const {
    // The temporary file lies in Path's own directory, so the rename stays within one file system
    // and replaces the old cache in one step.
    const std::string Temporary = Path + ".tmp";
    const std::string Bytes = Text();
    {
        UniqueFd Fd(::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!Fd)
            RaiseIoError(errno, Temporary);
        std::size_t Done = 0;
        while (Done < Bytes.size()) {
            // write may take fewer bytes than it was given, so Done moves on by what was taken and
            // the loop sends the rest.
            const ssize_t Put = ::write(Fd.Get(), Bytes.data() + Done, Bytes.size() - Done);
            if (Put < 0) {
                if (errno == EINTR)
                    continue;
                // Saved first, because unlink may change errno.
                const int Error = errno;
                ::unlink(Temporary.c_str());
                RaiseIoError(Error, Temporary);
            }
            Done += static_cast<std::size_t>(Put);
        }
        // Closed by hand before the rename, since a write error may show up only on closing; the
        // old file is then still in place.
        if (!Fd.Close()) {
            const int Error = errno;
            ::unlink(Temporary.c_str());
            RaiseIoError(Error, Temporary);
        }
    }
    if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
        const int Error = errno;
        ::unlink(Temporary.c_str());
        RaiseIoError(Error, Path);
    }
}

// The reverse of Record: BodyRead is not stored but follows from Ids being set.
CheckResult FromCacheEntry(const LinkCache::Entry& Entry) {
    CheckResult Result;
    Result.Status = Entry.Status;
    Result.FinalUrl = Entry.FinalUrl;
    Result.Redirects = Entry.Redirects;
    Result.AllPermanent = Entry.AllPermanent;
    if (Entry.Ids) {
        Result.BodyRead = true;
        Result.Ids = *Entry.Ids;
    }
    Result.FromCache = true;
    return Result;
}

} // namespace tamrisk::net
