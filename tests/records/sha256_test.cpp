// SHA-256 against the test vectors of FIPS 180-4's examples.
#include <gtest/gtest.h>

#include "records/sha256.h"

namespace corvexia::records {
namespace {

TEST(Sha256, TheStandardsVectors) {
    const struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Lengths around the padding's block boundary.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    // A failure prints the input's length, not the input, which may be a million characters long.
    for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
}

// The digest covers the raw bytes of the hex file, not the memory image its records describe.
TEST(Sha256, AFileIsHashedAsItsBytes) {
    // As sha256sum has it.
    EXPECT_EQ(Sha256OfFile(CORVEXIA_EXAMPLES "/atmega32_data.hex"),
              "731ad30e91651302ea35298e9bd56cafd6d576157c2a60e81700db14a29bd038");
    // An unreadable path gives nullopt, which a caller can tell from the digest of an empty file.
    EXPECT_EQ(Sha256OfFile(CORVEXIA_TEST_DATA "/no-such-file"), std::nullopt);
}

}  // namespace
}  // namespace corvexia::records
