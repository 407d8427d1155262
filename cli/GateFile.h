#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamrisk {

// An ignore file or a baseline that holds a line it cannot read: a usage error, its message
// naming the file and the line.
class GateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one reader of the ignore file and the baseline: each line to Add with its number (from 1). A
// line ends at LF or CR LF and the last needs no end; a UTF-8 byte-order mark before the first line
// is skipped; a NUL, a lone CR or a byte 26 is a GateFileError at its line. Lines of any length,
// held one at a time. Raises IoError when File cannot be read.
void EachLineOf(const std::string& File,
                const std::function<void(std::string_view Line, std::size_t Number)>& Add);

// What parts the fields of a line: spaces and tabs.
inline constexpr std::string_view Blanks = " \t";

// Text without the blanks around it.
std::string_view TrimmedBlanks(std::string_view Text);

// "FILE:LINE: ", where a GateFileError's message begins.
std::string LinePlace(const std::string& File, std::size_t Line);

} // namespace tamrisk
