#!/usr/bin/env python3
"""A target that stops reading: on a pseudo-terminal of its own (its path on the first line
of standard output, "PTY <path>", and at the link given), it pings until the host echoes,
reports an ATmega128, asks for the Flash and sends a burst of acknowledgements at once;
then it reads nothing more. The host's page records fill the terminal's buffer and a
write stays unfinished. Ends after a minute.

    deaf_target.py LINK
"""
import os
import pty
import select
import sys
import time
import tty

PING = 0x55
# ATmega128, 256-byte pages, 2k-word boot section, 128 KB Flash, 4 KB EEPROM.
INFO = bytes([0x44, 0x54, 0x65, 0x70, 0x31])
FLASH_REQUEST = bytes([0x28, 0x3F])
ACKNOWLEDGE = 0x7E


def main():
    link = sys.argv[1]
    master, slave = pty.openpty()
    tty.setraw(slave)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    print("PTY", os.ttyname(slave), flush=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        os.write(master, bytes([PING]))
        if select.select([master], [], [], 0.05)[0]:
            try:
                if PING in os.read(master, 64):
                    break
            except OSError:  # nobody holds the terminal open yet
                pass
    os.write(master, INFO)
    time.sleep(0.2)
    os.write(master, FLASH_REQUEST)
    time.sleep(0.2)
    # Far more pages than the terminal's buffer holds.
    os.write(master, bytes([ACKNOWLEDGE]) * 400)
    print("deaf", flush=True)
    time.sleep(max(0.0, deadline - time.monotonic()))


if __name__ == "__main__":
    main()
