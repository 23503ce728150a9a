#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "images/flash_image.h"
#include "support/hex_text.h"
#include "support/temp_dir.h"

namespace corvexia {
namespace {

using Bytes = std::vector<std::uint8_t>;

FlashReadResult readFile(const std::string& path, FlashImage& image) {
    return testing::readHexFile(path, [&](HexLineReader& lines) { return ReadFlashHex(lines, image); });
}

FlashReadResult readFixture(const std::string& name, FlashImage& image) {
    return readFile(std::string(CORVEXIA_TEST_DATA) + "/" + name, image);
}

FlashReadResult readLines(const std::vector<std::string>& lines, FlashImage& image) {
    const std::string text = testing::hexText(lines);
    HexLineReader reader(text);
    return ReadFlashHex(reader, image);
}

// The 256 data bytes of a slot.
Bytes slotData(const FlashSlot& slot) {
    return Bytes(slot.begin() + 2, slot.end());
}
unsigned slotPage(const FlashSlot& slot) {
    return 256u * slot[0] + slot[1];
}

Bytes sixteenCounting() {
    Bytes data(16);
    for (std::uint8_t i = 0; i < 16; ++i) data[i] = i;
    return data;
}

struct OutcomeCase {
    const char* fixture;
    bool ok;
    std::size_t failedLine;
    std::uint32_t pages;
    std::vector<unsigned> slotPages;  // page number of each used slot, in slot order
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.fixture;
}

class FlashFixture : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(FlashFixture, GivesItsOutcome) {
    const auto& c = GetParam();
    auto image = std::make_unique<FlashImage>();
    const FlashReadResult result = readFixture(c.fixture, *image);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.failedLine, c.failedLine);
    if (!c.ok) return;
    EXPECT_EQ(result.pageCount, c.pages);
    for (std::size_t i = 0; i < c.slotPages.size(); ++i)
        EXPECT_EQ(slotPage(image->slots[i]), c.slotPages[i]) << "slot " << i;
    // Unused slots are erased throughout, page-number bytes included.
    for (std::size_t i = result.pageCount; i < FlashSlotCount; ++i)
        ASSERT_TRUE(std::all_of(image->slots[i].begin(), image->slots[i].end(), [](auto b) { return b == 0xFF; })) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FlashFixture,
    ::testing::Values(
        OutcomeCase{"flash_lf.hex", true, 0, 1, {0}}, OutcomeCase{"flash_crlf.hex", true, 0, 1, {0}},
        OutcomeCase{"flash_cr.hex", true, 0, 1, {0}},
        // A file cut short, or still being written, fails at the line after its last.
        OutcomeCase{"flash_no_eof.hex", false, 2, 0, {}}, OutcomeCase{"flash_nul_tail.hex", false, 2, 0, {}},
        OutcomeCase{"flash_control_char.hex", false, 1, 0, {}}, OutcomeCase{"flash_segment_zero.hex", true, 0, 1, {0}},
        OutcomeCase{"flash_segment_1000.hex", true, 0, 1, {256}},
        // Offsets wrap within the segment: 0x8000 + 0xFFF8 and on, then 0x8000 again.
        OutcomeCase{"flash_segment_wrap.hex", true, 0, 2, {0x17F, 0x80}},
        OutcomeCase{"flash_linear_upper.hex", true, 0, 1, {256}},
        OutcomeCase{"flash_straddle_last.hex", true, 0, 2, {0, 1}},
        OutcomeCase{"flash_straddle_then_other_page.hex", true, 0, 3, {0, 1, 5}},
        OutcomeCase{"flash_return_to_page.hex", true, 0, 2, {0, 1}},
        OutcomeCase{"flash_page_503.hex", true, 0, 1, {503}}, OutcomeCase{"flash_page_504.hex", false, 2, 0, {}},
        OutcomeCase{"flash_spill_into_504.hex", false, 2, 0, {}}, OutcomeCase{"flash_page_248.hex", true, 0, 1, {248}},
        OutcomeCase{"flash_bad_third_line.hex", false, 3, 0, {}},
        OutcomeCase{"flash_lines_after_eof.hex", true, 0, 1, {0}},
        OutcomeCase{"flash_one_extra_char.hex", true, 0, 1, {0}},
        OutcomeCase{"flash_two_extra_chars.hex", false, 1, 0, {}},
        OutcomeCase{"flash_empty_middle_line.hex", false, 2, 0, {}}),
    [](const auto& info) {
        std::string name = info.param.fixture;
        name = name.substr(0, name.find('.'));
        return name;
    });

TEST(ReadFlashHex, LineEndingsGiveTheSameImage) {
    auto lf = std::make_unique<FlashImage>(), crlf = std::make_unique<FlashImage>(),
         cr = std::make_unique<FlashImage>();
    readFixture("flash_lf.hex", *lf);
    readFixture("flash_crlf.hex", *crlf);
    readFixture("flash_cr.hex", *cr);
    EXPECT_EQ(lf->slots[0], crlf->slots[0]);
    EXPECT_EQ(lf->slots[0], cr->slots[0]);
    Bytes expected = sixteenCounting();
    expected.resize(256, 0xFF);
    EXPECT_EQ(slotData(lf->slots[0]), expected);
    EXPECT_EQ(lf->slots[0][0], 0x00);
    EXPECT_EQ(lf->slots[0][1], 0x00);
}

TEST(ReadFlashHex, StraddlingRecordContinuesInTheNextPage) {
    auto image = std::make_unique<FlashImage>();
    readFixture("flash_straddle_last.hex", *image);
    const Bytes page0 = slotData(image->slots[0]), page1 = slotData(image->slots[1]);
    EXPECT_EQ(Bytes(page0.begin() + 0xF8, page0.end()), (Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
    EXPECT_EQ(Bytes(page1.begin(), page1.begin() + 9), (Bytes{0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0xFF}));
}

TEST(ReadFlashHex, SpillIsNotPlacedInTheSlotOfAnotherPage) {
    auto image = std::make_unique<FlashImage>();
    readFixture("flash_straddle_then_other_page.hex", *image);
    const Bytes page5 = slotData(image->slots[2]);
    EXPECT_EQ(page5[0], 0xAA);
    EXPECT_EQ(page5[1], 0xBB);
    EXPECT_EQ(page5[2], 0xFF);
    EXPECT_EQ(slotData(image->slots[1])[0], 0x18);
}

TEST(ReadFlashHex, ReturnToAnEarlierPageMergesAndLaterBytesWin) {
    auto image = std::make_unique<FlashImage>();
    readFixture("flash_return_to_page.hex", *image);
    const Bytes page0 = slotData(image->slots[0]);
    EXPECT_EQ(page0[0x00], 0x01);
    EXPECT_EQ(page0[0x01], 0xEE) << "the later record overwrote this byte";
    EXPECT_EQ(page0[0x10], 0x05);
    EXPECT_EQ(page0[0x11], 0x06);
    EXPECT_EQ(page0[0x02], 0xFF);
    EXPECT_EQ(slotData(image->slots[1])[0], 0x03);
}

TEST(ReadFlashHex, LowerCaseAndNonHexDigits) {
    auto image = std::make_unique<FlashImage>();
    readFixture("flash_lower_case.hex", *image);
    EXPECT_EQ(slotData(image->slots[0])[0], 0xAB);
    EXPECT_EQ(slotData(image->slots[0])[2], 0xEF);
    readFixture("flash_non_hex_digit.hex", *image);
    EXPECT_EQ(slotData(image->slots[0])[0], 0x01);
    EXPECT_EQ(slotData(image->slots[0])[1], 0x10);
}

TEST(ReadFlashHex, LongRecordAndEmptyFile) {
    std::string line = ":80010000";
    for (int i = 0; i < 128; ++i) line += "5A";
    line += "00";
    auto image = std::make_unique<FlashImage>();
    const auto result = readLines({line, ":00000001FF"}, *image);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.pageCount, 1u);
    EXPECT_EQ(slotData(image->slots[0])[127], 0x5A);
    EXPECT_EQ(slotData(image->slots[0])[128], 0xFF);
    EXPECT_EQ(readLines({":00000001FF"}, *image).pageCount, 0u);
    EXPECT_TRUE(readLines({":00000001FF"}, *image).ok);
    // An empty file is a download that never arrived.
    EXPECT_EQ(readLines({}, *image).failedLine, 1u);
}

TEST(ReadFlashHex, SegmentWrapPlacesTheBytesWhereIntelHexDoes) {
    auto image = std::make_unique<FlashImage>();
    ASSERT_TRUE(readFixture("flash_segment_wrap.hex", *image).ok);
    const Bytes high = slotData(image->slots[0]), low = slotData(image->slots[1]);
    EXPECT_EQ(Bytes(high.begin() + 0xF8, high.end()), (Bytes{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}));
    EXPECT_EQ(Bytes(low.begin(), low.begin() + 9), (Bytes{0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0xFF}));
    // A linear base does not wrap: the same record under 04 runs on into the next 64 KB.
    const auto linear =
        readLines({":020000040000FA", ":10FFF800202122232425262728292A2B2C2D2E2F81", ":00000001FF"}, *image);
    ASSERT_TRUE(linear.ok);
    EXPECT_EQ(slotPage(image->slots[1]), 0x100u);
}

TEST(ReadFlashHex, AddressRecordOfWrongLengthFailsItsLine) {
    auto image = std::make_unique<FlashImage>();
    const auto result = readLines({":0100000210ED", ":00000001FF"}, *image);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failedLine, 1u);
}

#ifdef CORVEXIA_SREC_CAT
// The Flash as the slots we send would leave it, 0xFF where they give nothing.
Bytes rebuiltMemory(const std::string& hex) {
    auto image = std::make_unique<FlashImage>();
    const auto result = readFile(hex, *image);
    EXPECT_TRUE(result.ok);
    Bytes rebuilt(0x1F800, 0xFF);
    for (std::uint32_t i = 0; i < result.pageCount; ++i) {
        const unsigned page = slotPage(image->slots[i]);
        EXPECT_LT(page, 504u);
        if (page >= 504) break;
        std::copy(image->slots[i].begin() + 2, image->slots[i].end(), rebuilt.begin() + 256 * page);
    }
    return rebuilt;
}

TEST(ReadFlashHex, SegmentWrapMatchesSrecCat) {
    testing::TempDir dir;
    const auto bin = (dir.path() / "memory.bin").string();
    const std::string hex = std::string(CORVEXIA_TEST_DATA) + "/flash_segment_wrap.hex";
    const std::string decode = std::string(CORVEXIA_SREC_CAT) + " " + hex + " -intel -fill 0xFF 0 0x1F800 -o " + bin +
                               " -binary >/dev/null 2>&1";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    EXPECT_EQ(rebuiltMemory(hex), testing::readBytes(bin));
}

// Memory as the file describes it, decoded by srec_cat, compared with the slots we send.
void compareWithSrecCat(const std::string& addressOption) {
    testing::TempDir dir;
    std::mt19937 random(1234);
    Bytes memory(0x1F800, 0xFF);
    // Two islands, one below and one above 64 KB, neither page-aligned.
    for (std::size_t a = 0x0123; a < 0x0123 + 5000; ++a) memory[a] = static_cast<std::uint8_t>(random());
    for (std::size_t a = 0xFF10; a < 0x1F7F0; ++a) memory[a] = static_cast<std::uint8_t>(random());
    const auto bin = (dir.path() / "memory.bin").string();
    const auto hex = (dir.path() / "memory.hex").string();
    {
        std::ofstream out(bin, std::ios::binary);
        out.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    }
    // Only the two islands go into the file, so the gaps stay gaps and the records
    // straddle pages and cross the 64 KB line.
    const std::string crop = std::string(CORVEXIA_SREC_CAT) + " " + bin + " -binary -crop 0x0123 " +
                             std::to_string(0x0123 + 5000) + " 0xFF10 0x1F7F0 -o " + hex + " -intel " + addressOption +
                             " >/dev/null 2>&1";
    ASSERT_EQ(std::system(crop.c_str()), 0);

    EXPECT_EQ(rebuiltMemory(hex), memory);
}

TEST(ReadFlashHex, MatchesSrecCatWithLinearAddressRecords) {
    compareWithSrecCat("");
}
TEST(ReadFlashHex, MatchesSrecCatWithSegmentAddressRecords) {
    compareWithSrecCat("--address-length=3");
}
#endif

}  // namespace
}  // namespace corvexia
