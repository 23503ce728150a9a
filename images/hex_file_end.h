// Whether an Intel HEX file is whole: a file that its writer has only begun (truncated, or
// written up to some line) may still read without an error.
#pragma once

#include <string>

namespace corvexia {

// True when the file's last line that is not empty is an end-of-file record.
bool HexFileEndsWithEndRecord(const std::string& path);

}  // namespace corvexia
