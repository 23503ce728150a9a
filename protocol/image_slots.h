// The images the transfers send. A file is read into a scratch image and kept only when it
// was read whole, so a bad file never replaces a good image; a transfer sends its image
// from its start to its end, so a file read meanwhile waits as the loaded image until the
// next transfer takes it, and no target gets a part of two images.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "images/hex_file.h"
#include "protocol/conversation_events.h"

namespace corvexia {

class FlashImageSlots {
public:
    // Reads the file into the scratch image; read whole and not empty, it becomes the
    // loaded image. Otherwise there is no image to send until a file reads.
    HexFileOutcome Read(const std::string& path);
    // The loaded image, if one waits, becomes the image the transfers send.
    void TakeLoaded();

    // Slot index (below ActivePageCount) of the image the transfers send.
    const FlashSlot& Slot(std::uint32_t index) const { return active_->slots[index]; }
    std::uint32_t ActivePageCount() const { return activePages_; }
    // Why there is no image to send: nothing once a file with data has been read whole;
    // else the last read's outcome (one that failed, or read but gave no page).
    const std::optional<std::variant<conversation::NoFlashFileRead, HexFileOutcome>>& Missing() const {
        return missing_;
    }

private:
    // Each half-megabyte image is made when a read first needs it: a core that never reads a
    // Flash file (a command line given only the EEPROM) holds none.
    std::unique_ptr<FlashImage> active_;
    std::uint32_t activePages_ = 0;
    std::unique_ptr<FlashImage> loaded_;
    std::optional<std::uint32_t> loadedPages_;
    std::unique_ptr<FlashImage> scratch_;
    std::optional<std::variant<conversation::NoFlashFileRead, HexFileOutcome>> missing_{
        conversation::NoFlashFileRead{}};
};

// The records an EEPROM transfer sends. The file is read afresh for every transfer; a
// file read while a transfer is under way goes to a scratch list and changes nothing.
class EepromRecordSlots {
public:
    EepromRecordSlots();

    // Reads the file into the records the transfers send, or into the scratch list while
    // a transfer is under way. The count follows what the read gave, whole or not.
    HexFileOutcome Read(const std::string& path, bool transferActive);

    const EepromRecords& Active() const { return *active_; }
    std::uint32_t ActiveCount() const { return activeCount_; }

private:
    std::unique_ptr<EepromRecords> active_;
    std::uint32_t activeCount_ = 0;
    std::unique_ptr<EepromRecords> scratch_;
};

}  // namespace corvexia
