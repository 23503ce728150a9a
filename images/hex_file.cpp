#include "images/hex_file.h"

#include "images/regular_file.h"

namespace corvexia {

namespace {

// The file opened, or the outcome that says why it is not.
FilePointer openFile(HexFileOutcome& outcome) {
    if (!RegularFileExists(outcome.path)) {
        outcome.status = HexFileStatus::NoFile;
        return nullptr;
    }
    FilePointer file = OpenRegularFile(outcome.path, outcome.systemReason);
    if (!file) outcome.status = HexFileStatus::CannotOpen;
    return file;
}

// What a read that got to the reader's result comes to: a file that could not be read to
// its end counts before the reader's own verdict on the lines it did get.
template <class Result>
void finish(HexFileOutcome& outcome, const HexLineReader& lines, const Result& result, std::uint32_t count) {
    outcome.count = count;
    if (!lines.Error().empty()) {
        outcome.status = HexFileStatus::CannotRead;
        outcome.systemReason = lines.Error();
    } else if (!result.ok) {
        outcome.status = HexFileStatus::BadLine;
        outcome.line = result.failedLine;
    } else {
        outcome.status = HexFileStatus::Read;
    }
}

}  // namespace

HexFileOutcome ReadFlashFile(const std::string& path, FlashImage& image) {
    HexFileOutcome outcome;
    outcome.kind = HexFileKind::Flash;
    outcome.path = path;
    const FilePointer file = openFile(outcome);
    if (!file) return outcome;
    HexLineReader lines(file.get());
    const FlashReadResult result = ReadFlashHex(lines, image);
    finish(outcome, lines, result, result.pageCount);
    if (outcome.status == HexFileStatus::BadLine && result.pastPageLimit) {
        outcome.status = HexFileStatus::PastPageLimit;
        outcome.address = result.pastLimitAddress;
    }
    return outcome;
}

HexFileOutcome ReadEepromFile(const std::string& path, EepromRecords& records) {
    HexFileOutcome outcome;
    outcome.kind = HexFileKind::Eeprom;
    outcome.path = path;
    const FilePointer file = openFile(outcome);
    if (!file) return outcome;
    HexLineReader lines(file.get());
    const EepromReadResult result = ReadEepromHex(lines, records);
    finish(outcome, lines, result, result.recordCount);
    return outcome;
}

}  // namespace corvexia
