#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tamrisk {

// A failure to open, test, read or close a file. It ends the command that raised it; the error
// display shows its message.
class IoError : public std::runtime_error {
public:
    IoError(int ErrorCode, const std::string& Message);

    // The errno that caused it.
    int ErrorCode() const noexcept { return Code; }

private:
    int Code;
};

// The message for an errno. Path is the file whose opening failed: ENOENT reads "File not found"
// when only the file itself is missing and "Invalid filename" when a folder on its path is.
std::string IoErrorMessage(int ErrorCode, std::string_view Path = {});

[[noreturn]] void RaiseIoError(int ErrorCode, std::string_view Path = {});

// The text an error box shows for a message: a "." is appended when the message is not empty and
// its last byte is greater than 46 (".").
std::string ErrorDisplayText(std::string_view Message);

// The message of the exception being handled, for the error display; call it inside a catch
// block. Both front ends show errors through it, so they say the same: running out of memory reads
// "Out of memory", an exception of no known type "Unknown error".
std::string CurrentErrorMessage();

} // namespace tamrisk
