// HEX text for the readers as the program hands it to them: from an open file, or from
// lines of the test's own, each ended by LF.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "images/hex_text.h"
#include "images/regular_file.h"

namespace corvexia::testing {

inline std::string hexText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Runs read (ReadFlashHex or ReadEepromHex with its output bound) on the file at path.
template <class Read>
auto readHexFile(const std::string& path, Read read) {
    std::string error;
    const FilePointer file = OpenRegularFile(path, error);
    EXPECT_TRUE(file) << path << ": " << error;
    HexLineReader lines(file.get());
    auto result = read(lines);
    EXPECT_EQ(lines.Error(), "") << path;
    return result;
}

}  // namespace corvexia::testing
