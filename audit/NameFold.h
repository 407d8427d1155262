#pragma once

#include <string>
#include <string_view>

namespace tamrisk {

// The name with every UTF-8 character case-folded as a disk that ignores case compares names:
// Unicode's simple case folding (one code point to one, so "ß" is not "ss", and "İ" is not "i"),
// "ς" and "σ" alike. Bytes that are not UTF-8 stay as they are, so such names compare as bytes.
// Two names that fold alike collide on such a disk.
std::string FoldCase(std::string_view Name);

// False only for a name that is valid UTF-8 and not in Unicode NFC: the form a server matches a
// URL in, while a name made on macOS may come decomposed. A name that is not UTF-8 has no form.
bool IsNfcOrNotUtf8(std::string_view Name);

} // namespace tamrisk
