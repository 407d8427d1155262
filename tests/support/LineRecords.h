#pragma once

#include "rtl/Record.h"

#include <string_view>

namespace tamrisk::test {

// Records made by hand, for feeding a view one line at a time: a line of text alone, and a line
// that a path leads.
inline Record TextLine(std::string_view Text, RecordType Type = RecordType::File) {
    Record Line;
    Line.Type = Type;
    Line.Text = Text;
    return Line;
}

inline Record PathLine(std::string_view Path, std::string_view Rest,
                       RecordType Type = RecordType::File) {
    Record Line = TextLine(Rest, Type);
    Line.PathLeads = true;
    Line.Path = Path;
    return Line;
}

} // namespace tamrisk::test
