#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tamrisk {

// A failure to open, test, read or close a file. It ends the command that raised it; the error
// display shows its message.
class IoError : public std::runtime_error {
public:
    IoError(int ErrorCode, const std::string& Message, std::string_view File = {});

    // The errno that caused it.
    int ErrorCode() const noexcept { return Code; }

    // The file it is about, as the run named it; empty when it is about none or none is known.
    const std::string& File() const noexcept { return Path; }
    // Names the file when none is named yet: a caller that knows what it was reading says so on
    // the error's way out.
    void About(std::string_view Name) {
        if (Path.empty())
            Path = Name;
    }

private:
    int Code;
    std::string Path;
};

// The message for an errno. Path is the file whose opening failed: ENOENT reads "File not found"
// when only the file itself is missing and "Invalid filename" when a folder on its path is.
std::string IoErrorMessage(int ErrorCode, std::string_view Path = {});

// Raises the IoError of ErrorCode about the file Path (none when empty).
[[noreturn]] void RaiseIoError(int ErrorCode, std::string_view Path = {});

// The text an error box shows for a message: a "." is appended when the message is not empty and
// its last byte is greater than 46 (".").
std::string ErrorDisplayText(std::string_view Message);

// The message of the exception being handled, for the error display; call it inside a catch
// block. Both front ends show errors through it, so they say the same: running out of memory reads
// "Out of memory", an exception of no known type "Unknown error".
std::string CurrentErrorMessage();

} // namespace tamrisk
