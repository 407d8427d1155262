#pragma once

#include "rtl/PrintedPath.h"
#include "rtl/Record.h"

#include <string>
#include <string_view>

namespace tamrisk {

// The line of a record as printed: its Path as printed (PrintedPath.h) followed by its Text when
// PathLeads, else its Text alone. Every view that shows text shows this line.

// Hands the line to Put in pieces whose bytes one after another are the line. Nothing is joined:
// a view that writes pieces takes a huge path without ever holding it whole.
template <typename PutFn> void PutRecordLine(const Record& Line, PutFn&& Put) {
    if (Line.PathLeads)
        PutPrintedPath(Line.Path, Put);
    Put(Line.Text);
}

// Hands the line to Show whole, as one std::string_view that lives until Show returns. Most lines
// of a listing need no allocation: a path that prints as it is and has its text right behind it
// in memory (as the listing builds its lines) is the line already, and other short lines are
// joined on the stack.
template <typename ShowFn> void ShowRecordLine(const Record& Line, ShowFn&& Show) {
    if (!Line.PathLeads) {
        Show(Line.Text);
        return;
    }
    const std::string_view Path = Line.Path, Text = Line.Text;
    if (PrintsAsIs(Path)) {
        if (Text.empty() || Path.data() + Path.size() == Text.data()) {
            Show(std::string_view(Path.data(), Path.size() + Text.size()));
            return;
        }
        char Joined[1024];
        if (Path.size() + Text.size() <= sizeof Joined) {
            Path.copy(Joined, Path.size());
            Text.copy(Joined + Path.size(), Text.size());
            Show(std::string_view(Joined, Path.size() + Text.size()));
            return;
        }
    }
    std::string Whole;
    Whole.reserve(PrintedPathSize(Path) + Text.size());
    PutRecordLine(Line, [&Whole](std::string_view Piece) { Whole.append(Piece); });
    Show(std::string_view(Whole));
}

} // namespace tamrisk
