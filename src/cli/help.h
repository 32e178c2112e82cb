#pragma once

namespace tw {

// Writes the help screen to standard output, one write per line, headings in
// the heading style. Write failures are remembered by the output layer and
// otherwise ignored.
void usage();

}  // namespace tw
