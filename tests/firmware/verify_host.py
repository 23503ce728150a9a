#!/usr/bin/env python3
"""A small host of its own for the boot loader's tests: it answers the target as the design
says (echoes the ping and every byte it does not know, sends page and byte records on
request, 0xFF 0xFF where it has nothing, 0x24 to 0x5E) and, where the loader offers it,
takes part in the verification that firmware/README.md describes, working out the CRC it
expects from the records it sent. It prints what it found, one line a memory, and exits
0 when every CRC the loader sent was the expected one, 1 when one was not, 2 when the
conversation broke off. With --as-design it is a host of the design: it echoes the offer
and the request as it echoes every byte it does not know.

verify_host.py PORT [--flash HEX] [--eeprom HEX] [--lock BYTE] [--timeout S] [--as-design]
"""
import argparse
import binascii
import os
import select
import sys
import termios
import time
import tty

PING, FLASH_SELECT, EEPROM_SELECT, REQUEST = 0x55, 0x28, 0x29, 0x3F
ACK, REPEAT, REPEAT_ALTERNATE, LOCK_REQUEST = 0x7E, 0x2D, 0x25, 0x26
QUERY, QUERY_REPLY, RUNNING = 0x5E, 0x24, 0x40
VERIFY_OFFER, VERIFY_REQUEST, VERIFY_ACCEPT = 0xD6, 0xC3, 0x3C
END_MARKER = bytes([0xFF, 0xFF])
INFO_CODES = set(range(0x41, 0x47)) | {0x4C, 0x4D, 0x51, 0x52, 0x53, 0x54, 0x56} | set(range(0x61, 0x6A)) \
    | set(range(0x6C, 0x73)) | set(range(0x2E, 0x35))


def read_hex(path):
    """Intel HEX (types 00, 01, 02, 04) into {address: byte}."""
    memory, base = {}, 0
    with open(path) as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line:
                continue
            if not line.startswith(":"):
                raise ValueError(f"{path}:{number}: not an Intel HEX record")
            record = bytes.fromhex(line[1:])
            if sum(record) & 0xFF or len(record) != record[0] + 5:
                raise ValueError(f"{path}:{number}: damaged record")
            count, address, kind, data = record[0], record[1] << 8 | record[2], record[3], record[4:-1]
            if kind == 0:
                for i in range(count):
                    memory[base + address + i] = data[i]
            elif kind == 1:
                break
            elif kind == 2:
                base = (data[0] << 8 | data[1]) * 16
            elif kind == 4:
                base = (data[0] << 8 | data[1]) << 16
    return memory


def page_records(memory):
    """The 256-byte pages the image touches, in page order, 0xFF where it gives nothing."""
    pages = sorted({address >> 8 for address in memory})
    return [(page, bytes(memory.get(page * 256 + i, 0xFF) for i in range(256))) for page in pages]


def crc16(data, crc=0xFFFF):
    # CRC-16/CCITT, polynomial 0x1021, high bit first: Python's own implementation.
    return binascii.crc_hqx(bytes(data), crc)


class Conversation:
    def __init__(self, fd, pages, eeprom, lock, timeout, as_design=False):
        self.fd, self.pages, self.eeprom, self.lock, self.as_design = fd, pages, eeprom, lock, as_design
        self.deadline = time.monotonic() + timeout
        self.results = []
        self.failed = False

    def read(self):
        while True:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the target fell silent")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                data = os.read(self.fd, 1)
                if data:
                    return data[0]

    def send(self, data):
        os.write(self.fd, bytes(data))

    def run(self):
        memory = None   # the last select code
        active = None   # "flash" or "eeprom" while a transfer runs
        index = 0
        ended = None    # the memory whose end marker was the last thing sent
        offered = False
        while True:
            byte = self.read()
            after_end, ended = ended, None
            was_offered, offered = offered, False
            if byte in INFO_CODES:
                continue
            if byte == FLASH_SELECT:
                memory = "flash"
            elif byte == EEPROM_SELECT:
                memory = "eeprom"
            elif byte == REQUEST:
                chosen, memory = memory, None
                if chosen == "flash" and self.pages is not None or chosen == "eeprom" and self.eeprom is not None:
                    active, index = chosen, 0
                    ended = self.send_record(active, index)
                else:
                    self.send(END_MARKER)
            elif byte in (ACK, REPEAT, REPEAT_ALTERNATE) and active:
                index += byte == ACK
                ended = self.send_record(active, index)
                if ended:
                    active = None
            elif byte == LOCK_REQUEST:
                self.send([self.lock, self.lock ^ 0xFF] if self.lock is not None else END_MARKER)
            elif byte == QUERY:
                self.send([QUERY_REPLY])
            elif byte == RUNNING:
                return
            elif byte == VERIFY_OFFER and after_end and not self.as_design:
                self.send([byte])
                offered, ended = True, after_end
            elif byte == VERIFY_REQUEST and was_offered:
                self.send([VERIFY_ACCEPT])
                self.verify(after_end)
            else:
                self.send([byte])

    def send_record(self, active, index):
        """Sends record `index` of the transfer, or the end marker; returns the memory it ended."""
        if active == "flash":
            if index < len(self.pages):
                page, data = self.pages[index]
                self.send(bytes([page >> 8, page & 0xFF]) + data + bytes([sum(data) & 0xFF]))
                return None
        elif index < len(self.eeprom):
            address, value = self.eeprom[index]
            high, low = address >> 8, address & 0xFF
            self.send([high, low, value, (high + low + value) & 0xFF])
            return None
        self.send(END_MARKER)
        return active

    def verify(self, memory):
        if memory == "flash":
            # Each page sent is named, and its name answered, before the end marker.
            expected = 0xFFFF
            for page, data in self.pages:
                self.send([page >> 8, page & 0xFF])
                if self.read() != ACK:
                    raise RuntimeError("a page named for verification was not acknowledged")
                expected = crc16(bytes([page >> 8, page & 0xFF]) + data, expected)
            self.send(END_MARKER)
        else:
            expected = 0xFFFF
            for address, value in self.eeprom:
                expected = crc16([address >> 8, address & 0xFF, value], expected)
        got = self.read() << 8
        got |= self.read()
        good = got == expected
        self.failed |= not good
        self.results.append(f"{memory}: CRC 0x{got:04X}, expected 0x{expected:04X}: {'verified' if good else 'MISMATCH'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port")
    parser.add_argument("--flash")
    parser.add_argument("--eeprom")
    parser.add_argument("--lock", type=lambda text: int(text, 0))
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--as-design", action="store_true")
    options = parser.parse_args()
    pages = page_records(read_hex(options.flash)) if options.flash else None
    eeprom = sorted(read_hex(options.eeprom).items()) if options.eeprom else None
    fd = os.open(options.port, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    conversation = Conversation(fd, pages, eeprom, options.lock, options.timeout, options.as_design)
    try:
        conversation.run()
    except (TimeoutError, RuntimeError) as problem:
        print("\n".join(conversation.results + [f"broken off: {problem}"]))
        return 2
    print("\n".join(conversation.results or ["no verification"]))
    return 1 if conversation.failed else 0


if __name__ == "__main__":
    sys.exit(main())
