#pragma once

#include "analysis/PageScan.h"

#include <cstddef>
#include <string>

namespace tamrisk {

class LineReader;

// The read loop of a page: feeds Scan every line left in Page, whole lines from the buffer at
// once, a line longer than the buffer in pieces.
void ScanLines(LineReader& Page, PageScan& Scan);

// Reads the page once and scans it: the buffer's whole lines in one pass, a line that runs past
// the buffer piece by piece, so a page that is one huge line is read through one block of memory.
// Only a regular file is read (see TextFile::Accept). BlockSize 0 is the reader's own; tests give
// small ones to put block edges anywhere.
PageScan ScanPage(const std::string& PagePath, std::size_t BlockSize = 0,
                  PageScan::Kernel Use = PageScan::Kernel::Fast);

} // namespace tamrisk
