// The Flash reader against the model: the same outcome and failing line, and for a good
// file one slot per page, in the order the pages first appear, each holding what the file
// gives for it and 0xFF elsewhere, and nothing in the slots beyond.
#include <algorithm>
#include <cstring>
#include <memory>

#include "images/flash_image.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/hex_model.h"

using namespace corvexia;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto image = std::make_unique<FlashImage>();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HexLineReader lines(text);
    const FlashReadResult result = ReadFlashHex(lines, *image);
    const model::Flash expected = model::flash(text);
    FUZZ_CHECK(result.ok == expected.outcome.ok);
    FUZZ_CHECK(result.failedLine == expected.outcome.failedLine);
    if (!result.ok) return 0;
    FUZZ_CHECK(result.pageCount == expected.order.size());
    for (std::size_t i = 0; i < result.pageCount; ++i) {
        const FlashSlot& slot = image->slots[i];
        const unsigned page = 256u * slot[0] + slot[1];
        FUZZ_CHECK(page == expected.order[i]);
        FUZZ_CHECK(std::equal(slot.begin() + 2, slot.end(), expected.pages.at(page).begin()));
    }
    static const FlashSlot erased = [] {
        FlashSlot slot;
        slot.fill(0xFF);
        return slot;
    }();
    for (std::size_t i = result.pageCount; i < FlashSlotCount; ++i)
        FUZZ_CHECK(std::memcmp(image->slots[i].data(), erased.data(), erased.size()) == 0);
    return 0;
}
