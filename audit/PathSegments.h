#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// Calls Each(Segment, Last) for every segment of Path between its "/"s in order, empty ones
// included: "a//b/" gives "a", "", "b" and a last "".
template <typename Visit> void ForEachSegment(std::string_view Path, Visit&& Each) {
    for (;;) {
        const std::size_t Slash = Path.find('/');
        const bool Last = Slash == std::string_view::npos;
        Each(Path.substr(0, Slash), Last);
        if (Last)
            return;
        Path.remove_prefix(Slash + 1);
    }
}

// Appends Segments to Out, a "/" between each two.
void AppendSegments(std::string& Out, const std::vector<std::string>& Segments);

} // namespace tamrisk
