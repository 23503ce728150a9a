#include "protocol/programmer.h"

#include "protocol/stand_ins.h"

namespace corvexia {

namespace {
SilentDisplay silentDisplay;
SilentLink silentLink;
DefaultLockBits defaultLockBits;
}  // namespace

Programmer::Programmer(OperatorDisplay& display, ByteLink& link, TickClock& clock, LockBitsSelection& lockBits)
    : display_(&display),
      link_(&link),
      clock_(&clock),
      lockBits_(&lockBits),
      flashImage_(std::make_unique<FlashImage>()),
      flashLoaded_(std::make_unique<FlashImage>()),
      flashScratch_(std::make_unique<FlashImage>()),
      eepromRecords_(std::make_unique<EepromRecords>()),
      eepromScratch_(std::make_unique<EepromRecords>()) {}

void Programmer::Detach() {
    display_ = &silentDisplay;
    link_ = &silentLink;
    lockBits_ = &defaultLockBits;
}

std::string& Programmer::fileNameOf(FileBox box) {
    return box == FileBox::Flash ? state_.FlashFileName : state_.EepromFileName;
}

void Programmer::SetFileName(FileBox box, std::string name) {
    fileNameOf(box) = std::move(name);
}

const std::string& Programmer::FileName(FileBox box) const {
    return box == FileBox::Flash ? state_.FlashFileName : state_.EepromFileName;
}

void Programmer::showStatus(const std::string& text, StatusColor color) {
    display_->SetStatusColor(color);
    display_->SetStatusText(text);
}

void Programmer::ClearTransferFlags() {
    state_.FlashActive = false;
    state_.EepromActive = false;
}

}  // namespace corvexia
