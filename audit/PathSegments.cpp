/*
 * The inverse of ForEachSegment: "a", "", "b" appended to an empty string give "a//b".
 */
#include "audit/PathSegments.h"

namespace tamrisk {

void AppendSegments(std::string& Out, const std::vector<std::string>& Segments) {
    for (std::size_t I = 0; I < Segments.size(); ++I) {
        if (I > 0)
            Out.push_back('/');
        Out.append(Segments[I]);
    }
}

} // namespace tamrisk
