#!/usr/bin/env python3
"""A production station against the simulated target: sixteen boards at once, each with a
record in an SQLite board database and a serial number of its own, against one board alone
without them (at 115200 bit/s with the target's timing model); then two corvexia-cli
processes x eight ports on one PostgreSQL server, 1000 boards in all, one process killed
with SIGKILL in the middle and its ports served on by new processes. Prints the figures:
the ratio, and whether every number was given exactly once and every board has its row.

usage: bench_station.py BUILD_DIR"""
import glob
import json
import os
import pwd
import signal
import subprocess
import sys
import tempfile
import time

from bench_cli import make_image

BAUD = 115200
PAGES = 504
BOARDS = 1000


def start_target(build, folder, name, options):
    link = os.path.join(folder, name)
    target = subprocess.Popen([os.path.join(build, "tools", "corvexia-target"), "--link", link] + options,
                              stdout=subprocess.PIPE, text=True)
    if not target.stdout.readline().startswith("PTY "):
        sys.exit("bench_station: the simulated target did not start")
    return target, link


def gang(build, folder, count, flash_hex, extra):
    options = ["--device", "ATmega128", "--boot-words", "512", "--flash", "--baud", str(BAUD), "--conversations", "1",
               "--ping-timeout-ms", "60000"]
    targets = [start_target(build, folder, f"gang{count}-{len(extra)}-{i}", options) for i in range(count)]
    command = [os.path.join(build, "corvexia-cli"), "-f", flash_hex, "--json", "-q"] + extra
    for _, link in targets:
        command += ["-P", link]
    begun = time.monotonic()
    cli = subprocess.run(command, capture_output=True, text=True, timeout=900)
    elapsed = time.monotonic() - begun
    for target, _ in targets:
        target.wait(timeout=60)
    boards = [json.loads(line) for line in cli.stdout.splitlines()]
    boards = [b for b in boards if b["event"] == "board"]
    ok = cli.returncode == 0 and len(boards) == count and all(b["result"] == "programmed" for b in boards)
    if not ok:
        print(f"  corvexia-cli exit code {cli.returncode}: " + " | ".join(cli.stderr.strip().splitlines()[-5:]))
    return elapsed, boards, ok


class Postgres:
    """A private server on a Unix socket in a temporary folder, as the tests start one."""

    def __init__(self, folder):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins:
            raise RuntimeError("PostgreSQL's server is not installed")
        self.bin = os.path.dirname(bins[-1])
        self.dir = folder
        os.chmod(folder, 0o755)
        self.prefix = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(folder, user.pw_uid, user.pw_gid)
            self.prefix = ["setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups"]
        data = os.path.join(folder, "data")
        subprocess.run(self.prefix + [os.path.join(self.bin, "initdb"), "-A", "trust", "-U", "corvexia", "-D", data],
                       check=True, capture_output=True)
        self.port = 20000 + os.getpid() % 20000
        subprocess.run(self.prefix + [os.path.join(self.bin, "pg_ctl"), "-D", data, "-l", os.path.join(folder, "log"),
                                      "-w", "-o", f"-k {folder} -p {self.port} -c listen_addresses=", "start"],
                       check=True, capture_output=True)
        self.data = data
        subprocess.run([os.path.join(self.bin, "createdb"), "-h", folder, "-p", str(self.port), "-U", "corvexia",
                        "line"], check=True)

    def address(self):
        return f"postgresql://corvexia@/line?host={self.dir}&port={self.port}"

    def query(self, sql):
        out = subprocess.run(["psql", "-h", self.dir, "-p", str(self.port), "-U", "corvexia", "-d", "line", "-At",
                              "-c", sql], check=True, capture_output=True, text=True).stdout
        return out.strip()

    def stop(self):
        subprocess.run(self.prefix + [os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate", "stop"],
                       capture_output=True)


def station(build, links, boards, database, name, flash_hex, eeprom_hex):
    command = [os.path.join(build, "corvexia-cli"), "-f", flash_hex, "-e", eeprom_hex, "-n", str(boards), "--json",
               "-q", "--db", database, "--station", name, "--serial-number", "1", "--serial-at", "eeprom:0",
               "--serial-format", "u32le", "--timeout", "60"]
    for link in links:
        command += ["-P", link]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def board_events(text):
    return [e for e in (json.loads(line) for line in text.splitlines() if line) if e["event"] == "board"]


def two_stations(build, folder):
    _, flash_hex = make_image(folder, "small", 4 * 256, 2)
    _, eeprom_hex = make_image(folder, "small-eeprom", 16, 2)
    options = ["--device", "ATmega32", "--flash", "--eeprom", "--next-board-ms", "5", "--ping-timeout-ms", "60000"]
    targets = [start_target(build, folder, f"line{i}", options) for i in range(16)]
    links = [link for _, link in targets]
    server = Postgres(tempfile.mkdtemp(prefix="corvexia-pg-"))
    try:
        begun = time.monotonic()
        per_port = BOARDS // 16  # 62 on each port; the rest on the first of the killed station's
        first = station(build, links[:8], per_port, server.address(), "station-a", flash_hex, eeprom_hex)
        second = station(build, links[8:], per_port, server.address(), "station-b", flash_hex, eeprom_hex)
        # Killed once it has done about a third of its boards, in the middle of some.
        seen, lines = 0, []
        while seen < per_port * 8 // 3:
            line = second.stdout.readline()
            if not line:
                break
            lines.append(line)
            seen += '"event":"board"' in line
        second.send_signal(signal.SIGKILL)
        second.wait()
        killed_done = board_events("".join(lines))
        # Its ports are served on, each by a process of its own, up to the boards still due.
        done_on = {link: 0 for link in links[8:]}
        for board in killed_done:
            done_on[board["port"]] += 1
        rest = []
        for i, link in enumerate(links[8:]):
            due = per_port - done_on[link] + (1 if i < BOARDS - 16 * per_port else 0)
            if due > 0:
                rest.append(station(build, [link], due, server.address(), "station-b", flash_hex, eeprom_hex))
        out_first = first.communicate(timeout=900)[0]
        outs = [p.communicate(timeout=900)[0] for p in rest]
        elapsed = time.monotonic() - begun
        ended = board_events(out_first) + killed_done + [b for out in outs for b in board_events(out)]
        numbers = [b.get("serial_number") for b in ended]
        rows = int(server.query("SELECT count(*) FROM corvexia_boards"))
        distinct = int(server.query("SELECT count(DISTINCT serial_number) FROM corvexia_boards"))
        unended = int(server.query("SELECT count(*) FROM corvexia_boards WHERE ended_ms IS NULL"))
        unended_marked = int(server.query(
            "SELECT count(*) FROM corvexia_boards WHERE ended_ms IS NULL AND result = 'interrupted'"))
        given = int(server.query("SELECT count(*) FROM corvexia_serial_numbers"))
        reused = int(server.query("SELECT count(*) FROM (SELECT serial_number FROM corvexia_boards "
                                  "GROUP BY serial_number HAVING count(*) > 1) AS twice"))
        print(f"two stations x eight ports on one PostgreSQL server, one killed with SIGKILL after "
              f"{len(killed_done)} boards")
        print(f"  boards ended: {len(ended)} (programmed: {sum(b['result'] == 'programmed' for b in ended)}) "
              f"in {elapsed:.1f} s, plus {unended} killed in the middle")
        print(f"  rows: {rows}; numbers given: {given}; distinct numbers in the rows: {distinct}; "
              f"numbers in two rows: {reused}")
        print(f"  every ended board has its row and its own number: "
              f"{'yes' if len(set(numbers)) == len(ended) and None not in numbers and rows == len(ended) + unended else 'NO'}")
        print(f"  the killed boards: rows marked interrupted with no end, their numbers not given again: "
              f"{'yes' if unended == unended_marked and reused == 0 and given == rows else 'NO'}")
        return reused == 0 and distinct == rows and given == rows
    finally:
        server.stop()
        for target, _ in targets:
            target.terminate()
            target.wait(timeout=10)


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        _, flash_hex = make_image(folder, "flash", PAGES * 256, 3)
        alone, _, ok_alone = gang(build, folder, 1, flash_hex, [])
        db = os.path.join(folder, "line.sqlite")
        together, boards, ok_together = gang(build, folder, 16, flash_hex,
                                             ["--db", db, "--serial-number", "1000", "--serial-at", "flash:0x100",
                                              "--serial-format", "u32le"])
        numbers = sorted(b.get("serial_number", -1) for b in boards)
        print(f"corvexia-cli, sixteen boards at once, each with a record and a serial number ({PAGES} Flash pages "
              f"at {BAUD} bit/s)")
        print(f"  one board alone, without them: {alone:.2f} s; sixteen with them: {together:.2f} s = "
              f"{together / alone:.4f} x")
        print(f"  numbers {numbers[0]} to {numbers[-1]}, each once: "
              f"{'yes' if numbers == list(range(1000, 1016)) else 'NO'}; all programmed: "
              f"{'yes' if ok_alone and ok_together else 'NO'}")
        try:
            stations_ok = two_stations(build, folder)
        except RuntimeError as problem:
            print(f"two stations on one PostgreSQL server: skipped ({problem})")
            stations_ok = True
    return 0 if ok_alone and ok_together and stations_ok else 1


if __name__ == "__main__":
    sys.exit(main())
