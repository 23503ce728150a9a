#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace corvexia::target {

namespace {

double milliseconds(Nanos time) {
    return static_cast<double>(time.count()) / 1e6;
}

std::string decimal3(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

class Lines {
public:
    void add(std::string_view key, const std::string& value) {
        text_.append(key).append(": ").append(value).append("\n");
    }
    void add(std::string_view key, std::uint64_t value) { add(key, std::to_string(value)); }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonNumber(std::optional<double> value) {
    return value ? decimal3(*value) : "null";
}

class JsonObject {
public:
    JsonObject& raw(std::string_view key, const std::string& value) {
        text_ += (text_.empty() ? "{" : ", ") + jsonString(key) + ": " + value;
        return *this;
    }
    JsonObject& text(std::string_view key, std::string_view value) { return raw(key, jsonString(value)); }
    JsonObject& number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
    std::string take() { return text_.empty() ? "{}" : std::move(text_) + "}"; }

private:
    std::string text_;
};

std::string transferJson(const TransferSummary& transfer, bool isFlash) {
    JsonObject object;
    object.text("outcome", std::string(outcomeName(transfer.outcome)))
        .number("records", transfer.records)
        .number("accepted", transfer.accepted)
        .number("repeats_asked", transfer.repeatsAsked)
        .number("checksum_failures", transfer.checksumFailures)
        .number("beyond_end", transfer.beyondMemory);
    if (isFlash) object.number("boot_section", transfer.bootSection);
    object.number(isFlash ? "pages_written" : "bytes_written", transfer.written)
        .text("proof", std::string(outcomeName(transfer.proof)));
    if (transfer.proof == ProofOutcome::Given) object.number("crc", transfer.crc);
    return object.take();
}

std::string turnaroundText(const TurnaroundFigures& figures) {
    auto figure = [](std::optional<double> value) { return value ? decimal3(*value) : std::string("-"); };
    return "median " + figure(figures.medianMs) + " p99 " + figure(figures.p99Ms) + " max " + figure(figures.maxMs) +
           " samples " + std::to_string(figures.samples);
}

}  // namespace

TurnaroundFigures turnaroundFigures(std::span<const Nanos> turnarounds) {
    TurnaroundFigures figures;
    figures.samples = turnarounds.size();
    if (turnarounds.empty()) return figures;
    std::vector<Nanos> sorted(turnarounds.begin(), turnarounds.end());
    std::ranges::sort(sorted);
    auto rank = [&](double percent) {
        const auto index = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
        return milliseconds(sorted[std::max<std::size_t>(index, 1) - 1]);
    };
    figures.medianMs = rank(50);
    figures.p99Ms = rank(99);
    figures.maxMs = milliseconds(sorted.back());
    return figures;
}

std::string summaryText(const ConversationSummary& summary) {
    Lines lines;
    auto transfer = [&](std::string_view name, const TransferSummary& t, std::string_view writtenKey) {
        const std::string prefix(name);
        lines.add(prefix, std::string(outcomeName(t.outcome)));
        lines.add(prefix + " records", t.records);
        lines.add(prefix + " accepted", t.accepted);
        lines.add(prefix + " repeats asked", t.repeatsAsked);
        lines.add(prefix + " checksum failures", t.checksumFailures);
        lines.add(prefix + " beyond end", t.beyondMemory);
        if (name == "flash") lines.add(prefix + " boot section", t.bootSection);
        lines.add(prefix + " " + std::string(writtenKey), t.written);
        char crc[8];
        std::snprintf(crc, sizeof crc, "0x%04X", t.crc);
        lines.add(prefix + " proof",
                  std::string(outcomeName(t.proof)) + (t.proof == ProofOutcome::Given ? std::string(" ") + crc : ""));
    };
    lines.add("end", std::string(endName(summary.end)));
    lines.add("state", summary.state);
    lines.add("device", summary.device);
    lines.add("host line", summary.hostLine ? summary.hostLine->text() : "unknown");
    transfer("flash", summary.flash, "pages written");
    transfer("eeprom", summary.eeprom, "bytes written");
    lines.add("lock bits", std::string(outcomeName(summary.lockOutcome)));
    lines.add("lock bits received",
              summary.lockReceived ? hexByte((*summary.lockReceived)[0]) + " " + hexByte((*summary.lockReceived)[1])
                                   : "none");
    lines.add("records received", summary.recordsReceived());
    lines.add("repeats asked", summary.repeatsAsked());
    lines.add("refusals", summary.refusals());
    lines.add("errors", summary.errors());
    lines.add("unexpected bytes", summary.unexpectedBytes);
    lines.add("late ping echoes", summary.latePingEchoes);
    lines.add("line errors", summary.lineErrors);
    lines.add("lock byte", hexByte(summary.lockByte));
    lines.add("bytes sent", summary.bytesSent);
    lines.add("bytes received", summary.bytesReceived);
    lines.add("wire baud", summary.wireBaud);
    lines.add("wire time ms", decimal3(milliseconds(summary.wireTime())));
    lines.add("total time ms", decimal3(milliseconds(summary.totalTime)));
    lines.add("turnaround ms", turnaroundText(turnaroundFigures(summary.turnarounds)));
    const std::string number = std::to_string(summary.number);
    return "SUMMARY " + number + "\n" + lines.take() + "END SUMMARY " + number + "\n";
}

std::string summaryJson(std::string_view device, bool realTime, std::span<const ConversationSummary> conversations) {
    std::string list;
    for (const auto& summary : conversations) {
        const auto figures = turnaroundFigures(summary.turnarounds);
        std::string received = "null";
        if (summary.lockReceived) {
            received = "[" + std::to_string((*summary.lockReceived)[0]) + ", " +
                       std::to_string((*summary.lockReceived)[1]) + "]";
        }
        const std::string item =
            JsonObject()
                .number("number", summary.number)
                .text("end", endName(summary.end))
                .text("state", summary.state)
                .raw("host_line", summary.hostLine ? jsonString(summary.hostLine->text()) : "null")
                .raw("flash", transferJson(summary.flash, true))
                .raw("eeprom", transferJson(summary.eeprom, false))
                .raw("lock_bits", JsonObject()
                                      .text("outcome", std::string(outcomeName(summary.lockOutcome)))
                                      .raw("received", received)
                                      .take())
                .number("records_received", summary.recordsReceived())
                .number("repeats_asked", summary.repeatsAsked())
                .number("refusals", summary.refusals())
                .number("errors", summary.errors())
                .number("unexpected_bytes", summary.unexpectedBytes)
                .number("late_ping_echoes", summary.latePingEchoes)
                .number("line_errors", summary.lineErrors)
                .number("lock_byte", summary.lockByte)
                .number("bytes_sent", summary.bytesSent)
                .number("bytes_received", summary.bytesReceived)
                .number("wire_baud", summary.wireBaud)
                .raw("wire_time_ms", decimal3(milliseconds(summary.wireTime())))
                .raw("total_time_ms", decimal3(milliseconds(summary.totalTime)))
                .raw("turnaround_ms", JsonObject()
                                          .number("samples", figures.samples)
                                          .raw("median", jsonNumber(figures.medianMs))
                                          .raw("p99", jsonNumber(figures.p99Ms))
                                          .raw("max", jsonNumber(figures.maxMs))
                                          .take())
                .take();
        list += (list.empty() ? "\n    " : ",\n    ") + item;
    }
    return "{\n  \"device\": " + jsonString(device) + ",\n  \"real_time\": " + (realTime ? "true" : "false") +
           ",\n  \"conversations\": [" + list + (list.empty() ? "]" : "\n  ]") + "\n}\n";
}

}  // namespace corvexia::target
