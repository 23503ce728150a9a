#!/usr/bin/env python3
"""Corvexia's boot loader on the emulated chip (corvexia-avr: 16 MHz, the part's erase,
write and EEPROM times on, simulated time locked to wall time), programmed by
corvexia-cli. Each phase is timed from the emulator's record of every byte on the line and
printed beside its limit (the line's time or the part's, whichever binds, with what can
overlap counted) and the goal where there is one; every image is checked.

  - a full ATmega128 and a full ATmega32 (Flash, EEPROM, verification) at 115200 and at
    1 Mbit/s; the same ATmega128 image again, unchanged, at 1 Mbit/s;
  - the design loader (firmware/design) with the same images, for comparison;
  - an ATmega8 with a 7,680-byte image at 115200 beside Optiboot's write phase on the same
    chip, worked out from how Optiboot 4.4 (Arduino's) programs a page.

usage: bench_boot.py BUILD_DIR SOURCE_DIR"""
import os
import random
import subprocess
import sys
import tempfile
import time

ERASE_MS = WRITE_MS = 4.5  # the emulator's SPM times, the data sheets' figure
EEPROM_MS = 8.5
RECORD = 259 + 1           # page record and its answer
BYTE_RECORD = 4 + 1

# name: (mcu, boot words, SPM page bytes, first NRWW page, last page the host sends + 1, EEPROM bytes)
PARTS = {
    "ATmega8": ("atmega8", 256, 64, 0x18, 30, 512),
    "ATmega32": ("atmega32", 256, 128, 0x70, 126, 1024),
    "ATmega128": ("atmega128", 512, 256, 0x1E0, 504, 4096),
}


def write_hex(folder, name, data):
    """Intel HEX with 24-bit addresses above 64 KB only: the EEPROM reader takes no others."""
    binary = os.path.join(folder, name + ".bin")
    with open(binary, "wb") as out:
        out.write(data)
    hex_file = os.path.join(folder, name + ".hex")
    subprocess.run(["srec_cat", binary, "-binary", "-o", hex_file, "-intel",
                    "--address-length=" + ("3" if len(data) > 0x10000 else "2")], check=True)
    return hex_file


def phases(timing):
    """Times (ms) from the emulator's byte record: per memory, its transfer (the request to
    the verification offer, which comes once every page is written, or with the design
    loader to its next request) and its verification (the offer to the loader's next
    command, or to its CRC where the host accepted); and the host's mean answer time to an
    acknowledgement."""
    events = []
    for line in open(timing):
        at, direction, value = line.split()
        events.append((float(at), direction, int(value, 16)))
    result, answers = {}, []
    for i, (at, direction, value) in enumerate(events):
        if direction != ">" or value != 0x3F or i == 0 or events[i - 1][1:] not in ((">", 0x28), (">", 0x29)):
            continue
        memory = "flash" if events[i - 1][2] == 0x28 else "eeprom"
        j = i + 1
        while j < len(events) and events[j][1:] not in ((">", 0xD6), (">", 0x29), (">", 0x26), (">", 0x40)):
            if events[j][1:] == (">", 0x7E) and j + 1 < len(events) and events[j + 1][1] == "<":
                answers.append(events[j + 1][0] - events[j][0])
            j += 1
        if j == len(events):
            continue
        offer = events[j][0]
        if events[j][2] != 0xD6:
            result[memory] = (offer - at, 0.0, False)
            continue
        # The host's second byte after the offer answers the request.
        replies = [k for k in range(j + 1, len(events)) if events[k][1] == "<"][:2]
        k, accepted = replies[-1], False
        if events[k][2] == 0x3C:
            accepted = True
            # The Flash: the page names end with FF FF; then the CRC's two bytes.
            if memory == "flash":
                while k + 1 < len(events) and not (events[k][1:] == ("<", 0xFF) and events[k + 1][1:] == ("<", 0xFF)):
                    k += 1
            loader = [e for e in events[k:] if e[1] == ">"][:2]
            end = loader[-1][0]
        else:
            end = next(e[0] for e in events[j + 2:] if e[1] == ">")
        result[memory] = (offer - at, end - offer, accepted)
    mean_answer = sum(answers) / len(answers) if answers else 0.0
    return result, mean_answer


def run(build, source, work, part, boot_hex, flash, eeprom=None, application=None, held_eeprom=None, speed=None):
    mcu, words = PARTS[part][0], PARTS[part][1]
    name = f"{part}-{os.path.basename(boot_hex)}-{speed or 'line'}"
    out = os.path.join(work, name)
    chip = [os.path.join(build, "tools", "corvexia-avr"), "--device", part, "--boot-words", str(words), "--boot",
            boot_hex, "--exit-after-starts", "1", "--grace-ms", "100", "--flash-out", out + ".flash",
            "--uart-timing", out + ".timing", "--link", out + ".port"]
    if application:
        chip += ["--application", application]
    if held_eeprom:
        chip += ["--eeprom", held_eeprom]
    chip += ["--power-on-at-baud", "115200"]
    emulator = subprocess.Popen(chip, stdout=subprocess.PIPE, text=True)
    for line in emulator.stdout:
        if line.startswith("PTY "):
            break
    else:
        sys.exit("bench_boot: the emulated chip did not start")
    command = [os.path.join(build, "corvexia-cli"), "-P", out + ".port", "-f", flash, "-q", "-r", ""]
    if eeprom:
        command += ["-e", eeprom]
    host_run = subprocess.run(command, capture_output=True, text=True, timeout=900)
    if host_run.returncode != 0:
        emulator.kill()
        sys.exit(f"bench_boot: {name}: the host exited {host_run.returncode}\n{host_run.stdout}{host_run.stderr}")
    summary = emulator.communicate(timeout=120)[0]
    counts = dict(line.split(": ", 1) for line in summary.splitlines() if ": " in line)
    if counts.get("boot loader overruns") != "0":
        sys.exit(f"bench_boot: {name}: {counts.get('boot loader overruns')} bytes lost to overruns")
    return phases(out + ".timing"), float(counts["cycles per character"]) * 1000.0 / 16e6, out + ".flash"


def check(flash_out, data):
    if open(flash_out, "rb").read()[:len(data)] != data:
        sys.exit("bench_boot: the chip's Flash differs from the image")


def flash_limit(part, pages, byte_ms, unchanged=False):
    """The time a transfer of `pages` whole records cannot beat: the schedule of a loader
    with unlimited buffers, the line carrying the records one after another and the part
    writing them in order as soon as each has arrived, except that nothing arrives while
    the CPU stands still (SPM on the NRWW section), so there each record's line time and
    part time add up. Returns the time and what binds."""
    _, _, spm_page, nrww, _, _ = PARTS[part]
    line = RECORD * byte_ms
    write = 0.0 if unchanged else 256 // spm_page * (ERASE_MS + WRITE_MS)
    line_free = part_free = 0.0
    for page in range(pages):
        arrived = line_free + line
        part_free = max(arrived, part_free) + write
        line_free = part_free if page >= nrww else arrived
    total = max(line_free, part_free)
    return total, "line" if pages * line >= pages * write else "part"


def say(text):
    print(text, flush=True)


def show(label, ms, limit=None, binds=None, goal=None):
    text = f"  {label:<46} {ms / 1000:7.2f} s"
    if limit is not None:
        text += f"   limit {limit / 1000:6.2f} s ({binds}), {ms / limit:5.3f} x"
    if goal is not None:
        text += f"   goal <= {goal:.1f} s"
    say(text)


def optiboot_write_ms(pages, nrww_page, byte_ms, answer_ms):
    """Optiboot 4.4 (Arduino's) programming `pages` SPM pages of 64 bytes through avrdude:
    per page a load-address command (4 bytes, answered by 2) and a program-page command (4
    bytes, 64 data bytes and an end byte, answered by 2); in the RWW section it starts the
    page erase once the command's 4 bytes are in, so the erase runs while the data arrives,
    and writes the page before the last answer byte; in the NRWW section it erases after the
    data. Each of the two round trips waits for the host's answer."""
    total = 0.0
    for page in range(pages):
        line = (4 + 2 + 4 + 65 + 1) * byte_ms + 2 * answer_ms
        data_ms = 65 * byte_ms
        if page * 64 < nrww_page * 256:
            total += line + max(0.0, ERASE_MS - data_ms) + WRITE_MS
        else:
            total += line + ERASE_MS + WRITE_MS
    return total


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, source = sys.argv[1], sys.argv[2]
    firmware = os.path.join(build, "firmware")
    work = tempfile.mkdtemp(prefix="corvexia-bench-boot-")
    say("Boot loader on the emulated chip (corvexia-avr, 16 MHz, erase and write 4.5 ms a page, "
          "8.5 ms an EEPROM byte), programmed by corvexia-cli")
    images = {}
    for part in ("ATmega128", "ATmega32"):
        pages, eeprom_bytes = PARTS[part][4], PARTS[part][5]
        rng = random.Random(pages)
        # At address 0 a jump to itself: the application the loader starts waits harmlessly.
        flash = b"\xff\xcf" + rng.randbytes(pages * 256 - 2)
        eeprom = rng.randbytes(eeprom_bytes)
        images[part] = (flash, write_hex(work, f"{part}-flash", flash), write_hex(work, f"{part}-eeprom", eeprom))

    unverified = []
    for part in ("ATmega128", "ATmega32"):
        data, flash_hex, eeprom_hex = images[part]
        pages, eeprom_bytes = PARTS[part][4], PARTS[part][5]
        for speed, folder in ((115200, firmware), (1000000, os.path.join(firmware, "1000000"))):
            boot = os.path.join(folder, f"corvexia-boot-{PARTS[part][0]}.hex")
            (times, answer), byte_ms, flash_out = run(build, source, work, part, boot, flash_hex, eeprom_hex)
            check(flash_out, data)
            say(f"{part}, full Flash ({pages} pages) and EEPROM ({eeprom_bytes} bytes), {speed} bit/s "
                  f"(host answers in {answer:.2f} ms):")
            limit, binds = flash_limit(part, pages, byte_ms)
            goal = {("ATmega128", 115200): 12.0, ("ATmega128", 1000000): 4.8}.get((part, speed))
            show("Flash, every page written", times["flash"][0], limit, binds, goal)
            eeprom_line, eeprom_part = BYTE_RECORD * byte_ms, EEPROM_MS
            show("EEPROM", times["eeprom"][0], eeprom_bytes * max(eeprom_line, eeprom_part) + eeprom_line,
                 "part" if eeprom_part > eeprom_line else "line")
            for memory, label in (("flash", "Flash"), ("eeprom", "EEPROM")):
                _, ms, accepted = times[memory]
                if accepted:
                    show(f"{label} verification", ms, goal=0.3 if memory == "flash" else None)
                else:
                    say(f"  {label} verification: NONE, corvexia-cli did not take the offer ({ms:.2f} ms)")
                    unverified.append(f"{part} {label} at {speed} bit/s")
            if part == "ATmega128" and speed == 1000000:
                (again, _), byte_ms, flash_out = run(build, source, work, part, boot, flash_hex, eeprom_hex,
                                                     application=flash_hex, held_eeprom=eeprom_hex)
                check(flash_out, data)
                limit, binds = flash_limit(part, pages, byte_ms, unchanged=True)
                show("the same image again, unchanged: Flash", again["flash"][0], limit, binds, 1.5)
                show("the same image again, unchanged: EEPROM", again["eeprom"][0], eeprom_bytes * BYTE_RECORD * byte_ms,
                     "line")

    say("The design loader (firmware/design: each page erased and written before the answer), Flash only:")
    for part in ("ATmega128", "ATmega32"):
        data, flash_hex, _ = images[part]
        pages = PARTS[part][4]
        for speed, folder in ((115200, firmware), (1000000, os.path.join(firmware, "1000000"))):
            boot = os.path.join(folder, f"design-boot-{PARTS[part][0]}.hex")
            (times, _), byte_ms, flash_out = run(build, source, work, part, boot, flash_hex)
            check(flash_out, data)
            show(f"{part}, {pages} pages, {speed} bit/s", times["flash"][0], *flash_limit(part, pages, byte_ms))

    # The ATmega8: 7,680 bytes, 30 records of 4 SPM pages each, the last 6 in the NRWW section.
    data = b"\xff\xcf" + random.Random(7680).randbytes(7680 - 2)
    flash_hex = write_hex(work, "ATmega8-flash", data)
    say("ATmega8, a 7,680-byte image, 115200 bit/s:")
    for label, name in (("Corvexia's loader", "corvexia-boot-atmega8.hex"), ("the design loader", "design-boot-atmega8.hex")):
        (times, answer), byte_ms, flash_out = run(build, source, work, "ATmega8", os.path.join(firmware, name), flash_hex)
        check(flash_out, data)
        optiboot = optiboot_write_ms(7680 // 64, PARTS["ATmega8"][3], byte_ms, answer)
        show(f"write phase, {label}", times["flash"][0], *flash_limit("ATmega8", 30, byte_ms))
        say(f"  {'':<46}   {times['flash'][0] / optiboot:5.3f} x Optiboot's {optiboot / 1000:.2f} s "
              f"(worked out, host answers in {answer:.2f} ms){'   goal <= 0.95 x' if name.startswith('corvexia') else ''}")
    if unverified:
        sys.exit("bench_boot: not verified: " + ", ".join(unverified))


if __name__ == "__main__":
    main()
