// The independent reading every image is compared with: srec_cat's decoding of HEX files
// laid over each other, 0xFF where none gives anything. The test program is built with
// SREC_CAT_PROGRAM naming srec_cat.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvexia::testing {

inline std::string decodedImage(const std::vector<std::string>& hexes, std::size_t size, const TempDir& dir) {
    const auto out = (dir.path() / "decoded.bin").string();
    std::string command = std::string(SREC_CAT_PROGRAM) + " '('";
    for (const auto& hex : hexes) command += " " + hex + " -intel";
    command += " ')' -fill 0xFF 0 " + std::to_string(size) + " -o " + out + " -binary";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(out);
}

}  // namespace corvexia::testing
