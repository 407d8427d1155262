#pragma once

#include "rtl/Record.h"

#include <string>
#include <string_view>

namespace tamrisk {

// Bytes as the machine formats need them. Names are the file system's bytes and need not be UTF-8;
// JSON and XML carry only Unicode, so each byte that is not part of a valid UTF-8 sequence becomes
// U+FFFD, one for each bad byte.
bool IsValidUtf8(std::string_view Bytes) noexcept;
void AppendUtf8Replaced(std::string& Out, std::string_view Bytes);
std::string Utf8Replaced(std::string_view Bytes);

// As AppendUtf8Replaced, and the characters XML 1.0 cannot carry (controls but tab, LF and CR;
// U+FFFE, U+FFFF) become U+FFFD too.
void AppendXmlSafe(std::string& Out, std::string_view Bytes);
std::string XmlSafe(std::string_view Bytes);

// As AppendXmlSafe, and "&", "<", ">" and both quotes as references: text and attribute values of
// HTML that never turn into markup.
void AppendHtmlEscaped(std::string& Out, std::string_view Bytes);

std::string Base64(std::string_view Bytes);

// Path as a URI reference: every byte but the unreserved ones and "/" percent-encoded, so a ":" in
// a first segment cannot read as a scheme and any byte survives.
void AppendUriPath(std::string& Out, std::string_view Path);

// The path as the text format prints it.
std::string PrintedPathText(std::string_view Path);

// The line as the text format prints it.
std::string PrintedLine(const Record& Line);

} // namespace tamrisk
