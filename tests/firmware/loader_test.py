#!/usr/bin/env python3
"""Corvexia's boot loader on an emulated chip (corvexia-avr), one case of the table below a
run: a host programs it, and the chip's Flash and EEPROM must then be what srec_cat decodes
from the HEX files (pages the transfer did not touch keep what the chip held before), with
the emulator's counts as the case expects.

The hosts: corvexia-cli, which verifies (it accepts the offer, names the pages and compares
the CRCs), verify_host.py, which speaks the verification of firmware/README.md on its own,
and verify_host.py --as-design, a host of the design (it echoes the verification offer and
request, so the loader finishes without verifying).

loader_test.py CASE CORVEXIA_AVR CORVEXIA_CLI FIRMWARE_DIR
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# name: (mcu, boot words, Flash bytes, EEPROM bytes, SPM page bytes, largest boot words)
PARTS = {
    "ATmega8": ("atmega8", 256, 8192, 512, 64, 1024),
    "ATmega16": ("atmega16", 256, 16384, 512, 128, 1024),
    "ATmega32": ("atmega32", 256, 32768, 1024, 128, 2048),
    "ATmega64": ("atmega64", 512, 65536, 2048, 256, 4096),
    "ATmega88": ("atmega88", 256, 8192, 512, 64, 1024),
    "ATmega128": ("atmega128", 512, 131072, 4096, 256, 4096),
    "ATmega162": ("atmega162", 256, 16384, 512, 128, 1024),
}


def fail(message, work):
    print(f"FAIL: {message} (in {work})", file=sys.stderr)
    for name in ("chip.out", "chip.err", "host.out"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            print(f"--- {name}", file=sys.stderr)
            sys.stderr.write(open(path, errors="replace").read())
    sys.exit(1)


def write_hex(path, memory):
    """{address: byte} as Intel HEX, 16 bytes a line, with type 04 records above 64 KB."""
    lines, upper = [], 0
    addresses = sorted(memory)
    i = 0
    while i < len(addresses):
        start = addresses[i]
        run = [memory[start]]
        while i + len(run) < len(addresses) and len(run) < 16 and addresses[i + len(run)] == start + len(run) \
                and (start + len(run)) & 0xFFFF:
            run.append(memory[start + len(run)])
        if start >> 16 != upper:
            upper = start >> 16
            record = [2, 0, 0, 4, upper >> 8, upper & 0xFF]
            lines.append(record)
        lines.append([len(run), (start >> 8) & 0xFF, start & 0xFF, 0] + run)
        i += len(run)
    with open(path, "w") as out:
        for record in lines + [[0, 0, 0, 1]]:
            out.write(":" + bytes(record + [-sum(record) & 0xFF]).hex().upper() + "\n")


def decode(hex_path, size, work):
    """srec_cat's reading of a HEX file: `size` bytes, 0xFF where the file gives nothing."""
    out = os.path.join(work, "decoded.bin")
    subprocess.run(["srec_cat", hex_path, "-intel", "-fill", "0xFF", "0", str(size), "-crop", "0", str(size),
                    "-o", out, "-binary"], check=True)
    return open(out, "rb").read()


def image(pages, seed):
    """Random data on the given page numbers (ranges of 256 bytes), a few holes left 0xFF,
    and at address 0 a jump to itself, so that the application the loader starts at the end
    waits harmlessly while the emulator lets the last byte reach the host."""
    rng = random.Random(seed)
    memory = {}
    for page in pages:
        for offset in range(256):
            if rng.random() < 0.97:
                memory[page * 256 + offset] = rng.randrange(256)
    memory.update({0: 0xFF, 1: 0xCF})
    return memory


def summary(text):
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


def run_case(case, avr, cli, firmware):
    setup = dict(CASES[case])
    part = setup.get("part", "ATmega32")
    mcu, words, flash, eeprom_size, spm_page, nrww_words = PARTS[part]
    boot_start = flash - 2 * words
    first_boot_page = boot_start // 256
    nrww_page = (flash - 2 * nrww_words) // 256
    speed = setup.get("speed")
    boot_dir = os.path.join(firmware, str(speed)) if speed else firmware
    boot_hex = os.path.join(boot_dir, f"corvexia-boot-{mcu}.hex")
    work = tempfile.mkdtemp(prefix="corvexia-loader-")

    # The image: the first pages, pages of the NRWW section and the last page below the boot
    # section (the last page the design can send on the ATmega128 is 503).
    last = min(first_boot_page, 504) - 1
    pages = setup.get("pages") or sorted({0, 1, 2, 5, nrww_page, nrww_page + 1, last})
    new = image(pages, seed=1)
    flash_hex = os.path.join(work, "flash.hex")
    write_hex(flash_hex, new)
    rng = random.Random(2)
    ee = {a: rng.randrange(256) for a in list(range(0, 40)) + [eeprom_size - 1]}
    eeprom_hex = os.path.join(work, "eeprom.hex")
    write_hex(eeprom_hex, ee)

    chip = [avr, "--device", part, "--boot-words", str(words), "--boot", boot_hex, "--exit-after-starts", "1",
            "--grace-ms", "100", "--flash-out", os.path.join(work, "flash.bin"), "--eeprom-out",
            os.path.join(work, "eeprom.bin"), "--uart-log", os.path.join(work, "uart.log"), "--link",
            os.path.join(work, "port"), "--uart-timing", os.path.join(work, "timing.log")] + setup.get("chip", [])
    if speed:
        chip += ["--line-baud", str(speed)]
    old = None
    if "over" in setup:
        # What the chip holds before: the same image, or another one on the same pages.
        old = new if setup["over"] == "same" else image(pages, seed=3)
        if setup["over"] == "changed":
            old = dict(new)
            for page in pages[1::2]:
                old[page * 256 + 7] = (old.get(page * 256 + 7, 0xFF) + 1) & 0xFF
        old_hex = os.path.join(work, "old.hex")
        write_hex(old_hex, old)
        chip += ["--application", old_hex]
    for option, address in setup.get("corrupt_flash", []):
        chip += [option, str(pages[address] * 256 + 17)]

    host_name = setup.get("host", "cli")
    if host_name == "cli":
        chip += ["--power-on-at-baud", "115200"]
    with open(os.path.join(work, "chip.out"), "w") as out, open(os.path.join(work, "chip.err"), "w") as err:
        emulator = subprocess.Popen(chip, stdout=out, stderr=err)
    try:
        for _ in range(100):
            if "PTY " in open(os.path.join(work, "chip.out")).read():
                break
            time.sleep(0.05)
        port = os.path.join(work, "port")
        if host_name == "cli":
            host = [cli, "-P", port, "-f", flash_hex, "-e", eeprom_hex, "-l", "2,1", "-r", ""]
        else:
            host = [sys.executable, os.path.join(HERE, "verify_host.py"), port, "--flash", flash_hex, "--eeprom",
                    eeprom_hex, "--lock", "0xEF"] + (["--as-design"] if host_name == "design" else [])
        with open(os.path.join(work, "host.out"), "w") as out:
            status = subprocess.run(host, stdout=out, stderr=subprocess.STDOUT, timeout=120).returncode
        emulator.wait(timeout=60)
    finally:
        if emulator.poll() is None:
            emulator.kill()
    if emulator.returncode != 0:
        fail(f"the emulated chip exited {emulator.returncode}", work)
    report = open(os.path.join(work, "host.out")).read()
    if status != setup.get("status", 0):
        fail(f"the host exited {status}, not {setup.get('status', 0)}", work)
    for line in setup.get("report", []):
        if not re.search(line, report, re.M):
            fail(f"the host did not report /{line}/", work)
    counts = summary(open(os.path.join(work, "chip.out")).read())
    expect = {"application starts": "1", "boot section writes": "0", "rww faults": "0", "boot loader overruns": "0"}
    expect.update(setup.get("counts", {}))
    if old is not None and setup["over"] == "same":
        expect.update({"page erases": "0", "page writes": "0"})
    for key, value in expect.items():
        if counts.get(key) != value:
            fail(f"chip summary has '{key}: {counts.get(key)}', not {value}", work)
    if speed and counts.get("chip bit/s") != counts.get("line bit/s"):
        fail(f"the loader's divider gives {counts.get('chip bit/s')} bit/s on a {speed} bit/s line", work)

    # The Flash: each page of the image as srec_cat reads the file, 0xFF where it gives
    # nothing; every other page as it was (erased, or the earlier image); the loader itself.
    wanted = bytearray(decode(old_hex, flash, work) if old is not None else b"\xff" * flash)
    decoded = decode(flash_hex, flash, work)
    for page in pages if setup.get("written", True) else []:
        wanted[page * 256:page * 256 + 256] = decoded[page * 256:page * 256 + 256]
    loader = decode(boot_hex, flash, work)
    wanted[boot_start:] = loader[boot_start:]
    actual = open(os.path.join(work, "flash.bin"), "rb").read()
    differences = [(at, (actual[at] - wanted[at]) & 0xFF) for at in range(flash) if actual[at] != wanted[at]]
    damage = setup.get("damage")
    if damage == "bit" and not (len(differences) == 1 and actual[differences[0][0]] ^ wanted[differences[0][0]] == 1):
        fail(f"the Flash is not the image with one bit changed: {differences[:4]}", work)
    if damage == "sum kept" and [delta for _, delta in differences] != [1, 0xFF]:
        fail(f"the Flash is not the image with one byte up and the next down: {differences[:4]}", work)
    if damage is None and differences:
        fail(f"the chip's Flash differs from the image at {len(differences)} bytes, from {differences[0][0]:#x}", work)
    if bytes(decode(eeprom_hex, eeprom_size, work)) != open(os.path.join(work, "eeprom.bin"), "rb").read():
        fail("the chip's EEPROM differs from its file", work)
    if old is not None and setup["over"] == "changed":
        # Only the SPM pages that differ are erased and written.
        differing = sum(1 for start in range(0, boot_start, spm_page)
                        if wanted[start:start + spm_page] != decode(old_hex, flash, work)[start:start + spm_page])
        if counts.get("page writes") != str(differing) or counts.get("page erases") != str(differing):
            fail(f"{counts.get('page writes')} pages written, {counts.get('page erases')} erased, "
                 f"where {differing} differ", work)

    # The line as the loader led it: after each transfer's end marker the offer and the
    # request; to a host that echoed them, nothing more than the next request; to
    # corvexia-cli, which accepts, an answer to each page named and the CRC, then the next
    # request.
    log = open(os.path.join(work, "uart.log"), "rb").read().hex()
    if host_name == "design" and not (re.search("7ed6c3293f", log) and re.search("7ed6c326", log)):
        fail(f"the loader did not go on after the echoed offer: {log[-80:]}", work)
    if host_name == "cli" and setup.get("written", True) and not (
            re.search("7ed6c3(7e)+[0-9a-f]{4}293f", log) and re.search("7ed6c3[0-9a-f]{4}26", log)):
        fail(f"the loader did not prove both memories to corvexia-cli: {log[-80:]}", work)
    print(f"ok ({case})")


CASES = {}
for name in PARTS:
    # corvexia-cli: every part programmed and both memories verified.
    CASES[f"cli-{name}"] = {"part": name,
                            "report": [r"verified: true \(Flash CRC 0x[0-9A-F]{4}, EEPROM CRC 0x[0-9A-F]{4}\)$"]}
    # A host of the design, which echoes the offer: every part programmed, no verification.
    CASES[f"design-{name}"] = {"part": name, "host": "design", "report": ["^no verification$"]}
    # The verifying host: both memories verified.
    CASES[f"verify-{name}"] = {"part": name, "host": "verify", "report": ["^flash: .*: verified$",
                                                                         "^eeprom: .*: verified$"]}
CASES.update({
    # A Flash byte that reads back otherwise than it was written (page 2 of the image).
    "verify-flash-corrupted": {"host": "verify", "status": 1, "chip": [],
                               "corrupt_flash": [("--corrupt-flash", 2)], "damage": "bit",
                               "report": ["^flash: .*: MISMATCH$", "^eeprom: .*: verified$"],
                               "counts": {"flash bytes corrupted": "1"}},
    # +1 on one data byte and -1 on the next, in the first page record (host bytes 1: the
    # ping's echo, 2 and 3: the page number): the sum holds, the loader writes what it got.
    "verify-sum-kept-page": {"host": "verify", "status": 1, "chip": ["--keep-sum-received", "40"], "damage": "sum kept",
                             "report": ["^flash: .*: MISMATCH$", "^eeprom: .*: verified$"],
                             "counts": {"sum-keeping damages": "1"}},
    "verify-sum-kept-page-ATmega128": {"part": "ATmega128", "host": "verify", "status": 1,
                                       "chip": ["--keep-sum-received", "300"], "damage": "sum kept",
                                       "report": ["^flash: .*: MISMATCH$"], "counts": {"sum-keeping damages": "1"}},
    # The same two faults with corvexia-cli: the board fails with the verify reason.
    "cli-flash-corrupted": {"status": 1, "corrupt_flash": [("--corrupt-flash", 2)], "damage": "bit",
                            "report": [r"verify failed: Flash CRC 0x[0-9A-F]{4} expected 0x[0-9A-F]{4}"],
                            "counts": {"flash bytes corrupted": "1"}},
    "cli-sum-kept-page": {"status": 1, "chip": ["--keep-sum-received", "40"], "damage": "sum kept",
                          "report": [r"verify failed: Flash CRC 0x[0-9A-F]{4} expected 0x[0-9A-F]{4}"],
                          "counts": {"sum-keeping damages": "1"}},
    # Pages the chip holds already are neither erased nor written.
    "same-image": {"over": "same"},
    "same-image-ATmega128": {"part": "ATmega128", "over": "same"},
    # An image over another: each page erased and written while the next record arrives.
    "other-image": {"over": "other"},
    "other-image-ATmega8": {"part": "ATmega8", "over": "other"},
    # A few bytes changed: only their SPM pages are erased and written.
    "changed-image-ATmega8": {"part": "ATmega8", "over": "changed"},
    "changed-image-ATmega128": {"part": "ATmega128", "over": "changed"},
    # Application protection mode 4 from an earlier run (lock byte 0xF7, BLB02 programmed):
    # the loader cannot read the application section back, so it does not ask for the Flash,
    # which stays as it was; corvexia-cli fails the board.
    "lpm-closed": {"over": "other", "written": False, "chip": ["--lock-byte", "0xF7"], "status": 1,
                   "report": ["without asking for the Flash"], "counts": {"page writes": "0"}},
    # The fast speeds, the emulated line at the loader's own speed.
    "fast-ATmega8-2000000": {"part": "ATmega8", "speed": 2000000, "host": "verify",
                             "report": ["^flash: .*: verified$"]},
    "fast-ATmega88-1000000": {"part": "ATmega88", "speed": 1000000},
    "fast-ATmega128-1000000": {"part": "ATmega128", "speed": 1000000, "host": "verify",
                               "report": ["^flash: .*: verified$"]},
    "fast-ATmega32-500000": {"part": "ATmega32", "speed": 500000, "over": "other"},
})

if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--list":
        print("\n".join(CASES))
        sys.exit(0)
    run_case(*sys.argv[1:5])
