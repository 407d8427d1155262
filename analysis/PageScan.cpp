#include "analysis/PageScan.h"

#include <charconv>
#include <cstring>
#include <string>

namespace tamrisk {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, TagRowCount> TagTexts{{
    {"<html>", "</html>"},
    {"<title>", "</title>"},
    {"<head>", "</head>"},
    {"<tr>", "</tr>"},
    {"<td", "</td>"},
    {"<table", "</table>"},
    {"<a", "</a>"},
    {"<p>", "</p>"},
}};

enum Row : std::size_t { Html, Title, Head, Tr, Td, Table, Anchor, Para };

constexpr std::string_view FrameText = "<frame>";

bool StartsWith(const char* At, std::size_t Left, std::string_view Text) {
    return Left >= Text.size() && std::memcmp(At, Text.data(), Text.size()) == 0;
}

} // namespace

PageScan::PageScan() {
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        Rows[I].Opening = TagTexts[I].first;
        Rows[I].Closing = TagTexts[I].second;
    }
}

void PageScan::ScanLine(std::string_view Line) {
    for (TagRow& R : Rows) {
        R.LineMark = 0;
        R.ZeroOpenPos = 0;
    }
    LineClosings.fill(0);

    // Every text begins with "<" and holds no other "<", so at most one text starts at each "<"
    // and occurrences never overlap: deciding at each "<" meets them all, left to right.
    const char* const First = Line.data();
    const char* const Last = First + Line.size();
    const char* At = First;
    while (At < Last) {
        At = static_cast<const char*>(std::memchr(At, '<', static_cast<std::size_t>(Last - At)));
        if (At == nullptr)
            break;
        const auto Left = static_cast<std::size_t>(Last - At);
        const std::int64_t Pos = At - First + 1;
        auto Open = [&](std::size_t Index) {
            TagRow& R = Rows[Index];
            if (R.Balance == 0)
                R.ZeroOpenPos = Pos;
            R.LineMark = Pos;
            ++R.Balance;
        };
        auto Close = [&](std::size_t Index) { ++LineClosings[Index]; };
        auto Try = [&](std::string_view Text, auto&& Action, std::size_t Index) {
            if (StartsWith(At, Left, Text)) {
                Action(Index);
                return true;
            }
            return false;
        };
        switch (Left > 1 ? At[1] : '\0') {
        case 'h':
            Try("<html>", Open, Html) || Try("<head>", Open, Head);
            break;
        case 't':
            Try("<title>", Open, Title) || Try("<tr>", Open, Tr) || Try("<td", Open, Td) ||
                Try("<table", Open, Table);
            break;
        case 'a':
            Open(Anchor);
            break;
        case 'p':
            Try("<p>", Open, Para);
            break;
        case 'f':
            if (StartsWith(At, Left, FrameText))
                ++FrameCount;
            break;
        case '/':
            switch (Left > 2 ? At[2] : '\0') {
            case 'h':
                Try("</html>", Close, Html) || Try("</head>", Close, Head);
                break;
            case 't':
                Try("</title>", Close, Title) || Try("</tr>", Close, Tr) ||
                    Try("</td>", Close, Td) || Try("</table>", Close, Table);
                break;
            case 'a':
                Try("</a>", Close, Anchor);
                break;
            case 'p':
                Try("</p>", Close, Para);
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
        ++At;
    }

    // A line's closings come after all its openings. Each closing lowers the balance by one; the
    // balance passes 0 on one of them when it starts at 1 or more and there are enough of them.
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        const std::int64_t Closings = LineClosings[I];
        if (Closings == 0)
            continue;
        TagRow& R = Rows[I];
        if (R.ZeroOpenPos > 0 && R.Balance >= 1 && Closings >= R.Balance)
            R.LineMark = 1;
        R.Balance -= Closings;
        if (R.Balance < 0)
            R.ClosedUnopened = true;
    }
}

void PageScan::ReportBalance(ReportView& Report) const {
    std::string Line;
    for (const TagRow& R : Rows) {
        if (R.LineMark == 1) {
            Line.assign(R.Closing).append(" - Ошибка, неправильно использован тэг");
            Report.Append(Line, LineKind::Finding);
        }
        if (R.ClosedUnopened) {
            Line.assign(R.Closing).append(" - Ошибка, не открытый тэг закрыт");
            Report.Append(Line, LineKind::Finding);
        }
        if (R.Balance > 0) {
            char Digits[24];
            const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), R.Balance);
            Line.assign(R.Closing).append(" - Ошибка, тэг открыт ");
            Line.append(Digits, Done.ptr).append(" раза и не закрыт");
            Report.Append(Line, LineKind::Finding);
        }
    }
}

void PageScan::ReportFrames(ReportView& Report) const {
    for (std::int64_t I = 0; I < FrameCount; ++I)
        Report.Append("Используется тэг <frame>", LineKind::Finding);
}

} // namespace tamrisk
