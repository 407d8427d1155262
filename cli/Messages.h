#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrisk {

// Writes all of Text to Fd, as far as it goes: the front end's own messages, with nothing better
// to do when they cannot be written.
void WriteAll(int Fd, std::string_view Text);

// The error being handled, as stderr says it after "tamrisk-cli: ": "FILE: MESSAGE." for an error
// about a file, else "MESSAGE.". Called in a catch block.
std::string CurrentErrorText();

// The line stderr says for the output Name that failed with Error (errno), or with Message where
// the table has more to say than the number.
std::string OutputErrorLine(std::string_view Name, int Error,
                            const std::string& Message = std::string());

// The line stderr says once when the root sitemap.xml at Path has Count <loc>s that are URLs and
// no --site-url tells which of them are the site's.
std::string SitemapWarning(std::string_view Path, std::size_t Count);
// An entry of the orphan check that names no file of the site (Path the site's folder when the
// default, its index page, is missing).
std::string EntryWarning(std::string_view Path);

} // namespace tamrisk
