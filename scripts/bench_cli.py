#!/usr/bin/env python3
"""corvexia-cli against the simulated target at 115200 bit/s with its timing model on: one
full ATmega128 (504 Flash pages, 4096 EEPROM bytes) alone, then eight at once on eight
pseudo-terminals. Prints how close each transfer comes to what the line and the part allow,
and how the eight together compare with one alone; every image is checked.

usage: bench_cli.py BUILD_DIR"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

BAUD = 115200
BYTE_MS = 10.0 * 1000.0 / BAUD
FLASH_PAGES, EEPROM_BYTES = 504, 4096
FLASH_LIMIT = FLASH_PAGES * ((259 + 1) * BYTE_MS + 4.5)  # record + acknowledgement, page write
EEPROM_LIMIT = EEPROM_BYTES * ((4 + 1) * BYTE_MS + 8.5)


def make_image(folder, name, size, address_length):
    data = random.Random(size).randbytes(size)
    binary = os.path.join(folder, name + ".bin")
    with open(binary, "wb") as out:
        out.write(data)
    hex_file = os.path.join(folder, name + ".hex")
    subprocess.run(["srec_cat", binary, "-binary", "-o", hex_file, "-intel",
                    f"--address-length={address_length}"], check=True)
    return data, hex_file


def start_target(build, folder, name):
    link = os.path.join(folder, name)
    target = subprocess.Popen(
        [os.path.join(build, "tools", "corvexia-target"), "--device", "ATmega128", "--boot-words", "512",
         "--flash", "--eeprom", "--baud", str(BAUD), "--conversations", "1", "--ping-timeout-ms", "60000",
         "--link", link, "--flash-out", link + ".flash", "--eeprom-out", link + ".eeprom",
         "--summary-json", link + ".json", "--busy-wait", "--realtime"],
        stdout=subprocess.PIPE, text=True)
    line = target.stdout.readline()
    if not line.startswith("PTY "):
        sys.exit("corvexia-bench-cli: the simulated target did not start")
    return target, link


def run(build, folder, count, flash_hex, eeprom_hex, flash, eeprom):
    targets = [start_target(build, folder, f"port{count}-{i}") for i in range(count)]
    command = [os.path.join(build, "corvexia-cli"), "-f", flash_hex, "-e", eeprom_hex, "--json", "-q"]
    for _, link in targets:
        command += ["-P", link]
    begun = time.monotonic()
    cli = subprocess.run(command, capture_output=True, text=True, timeout=900)
    elapsed = time.monotonic() - begun
    events = [json.loads(line) for line in cli.stdout.splitlines()]
    boards = [event for event in events if event["event"] == "board"]
    exact = True
    for target, link in targets:
        target.wait(timeout=60)
        with open(link + ".flash", "rb") as held_flash, open(link + ".eeprom", "rb") as held_eeprom:
            held = held_flash.read()[:len(flash)] == flash and held_eeprom.read() == eeprom
        if not held:
            print(f"  {link}: the target does not hold both images")
        exact = exact and held
    programmed = cli.returncode == 0 and len(boards) == count and all(b["result"] == "programmed" for b in boards)
    if not programmed:
        # A failed run says why: the exit code, each board that was not programmed, and
        # what corvexia-cli said last.
        print(f"  corvexia-cli exit code {cli.returncode}, {len(boards)} board lines for {count} ports")
        for board in boards:
            if board["result"] != "programmed":
                print(f"  {board.get('port')}: {board['result']}: {board.get('reason')}")
        for line in cli.stderr.strip().splitlines()[-10:]:
            print("  | " + line)
    with open(targets[0][1] + ".json") as summary:
        turnaround = json.load(summary)["conversations"][-1]["turnaround_ms"]
    return elapsed, boards, exact and programmed, turnaround


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        flash, flash_hex = make_image(folder, "flash", FLASH_PAGES * 256, 3)
        eeprom, eeprom_hex = make_image(folder, "eeprom", EEPROM_BYTES, 2)
        alone, boards, ok_alone, turnaround = run(build, folder, 1, flash_hex, eeprom_hex, flash, eeprom)
        print("corvexia-cli, one board (no hand-over between threads)")
        print(f"  {'transfer':22} {'limit ms':>10} {'measured':>10} {'ratio':>7}")
        if boards:
            board = boards[0]
            print(f"  {'Flash, 504 pages':22} {FLASH_LIMIT:10.1f} {board['flash']['ms']:10d} "
                  f"{board['flash']['ms'] / FLASH_LIMIT:7.4f}")
            print(f"  {'EEPROM, 4096 bytes':22} {EEPROM_LIMIT:10.1f} {board['eeprom']['ms']:10d} "
                  f"{board['eeprom']['ms'] / EEPROM_LIMIT:7.4f}")
        print(f"  host turnaround ms: median {turnaround['median']:.3f}, p99 {turnaround['p99']:.3f}, "
              f"max {turnaround['max']:.3f} over {turnaround['samples']} answers")
        print(f"  whole run {alone:.2f} s; target holds both images: {'yes' if ok_alone else 'NO'}")
        together, boards, ok_together, _ = run(build, folder, 8, flash_hex, eeprom_hex, flash, eeprom)
        print("corvexia-cli, eight boards at once on eight pseudo-terminals")
        print(f"  whole run {together:.2f} s = {together / alone:.4f} x one board alone; "
              f"every image exact: {'yes' if ok_together else 'NO'}")
    return 0 if ok_alone and ok_together else 1


if __name__ == "__main__":
    sys.exit(main())
