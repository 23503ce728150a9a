#include "protocol/image_slots.h"

#include <utility>

namespace corvexia {

HexFileOutcome FlashImageSlots::Read(const std::string& path) {
    // The reader fills every slot, so the image needs no clearing first.
    if (!scratch_) scratch_ = std::make_unique_for_overwrite<FlashImage>();
    HexFileOutcome outcome = ReadFlashFile(path, *scratch_);
    if (outcome.ok() && outcome.count > 0) {
        std::swap(loaded_, scratch_);
        loadedPages_ = outcome.count;
        missing_.reset();
    } else {
        // The file the operator now names gives nothing to send: no earlier image stands in
        // for it, whether it failed or holds no data. A transfer under way keeps its own.
        missing_ = outcome;
        loadedPages_.reset();
    }
    return outcome;
}

void FlashImageSlots::TakeLoaded() {
    if (!loadedPages_) return;
    std::swap(active_, loaded_);
    activePages_ = *loadedPages_;
    loadedPages_.reset();
}

EepromRecordSlots::EepromRecordSlots()
    : active_(std::make_unique<EepromRecords>()), scratch_(std::make_unique<EepromRecords>()) {}

HexFileOutcome EepromRecordSlots::Read(const std::string& path, bool transferActive) {
    HexFileOutcome outcome = ReadEepromFile(path, transferActive ? *scratch_ : *active_);
    // A file that is not there, or does not open, leaves the records as they were.
    const bool read = outcome.status != HexFileStatus::NoFile && outcome.status != HexFileStatus::CannotOpen;
    if (!transferActive && read) activeCount_ = outcome.count;
    return outcome;
}

}  // namespace corvexia
