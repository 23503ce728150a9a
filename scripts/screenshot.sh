#!/usr/bin/env bash
# Remakes the README's picture of the main window: the real program under Xvfb, halfway
# through a Flash run that a stand-in target plays over a pseudo-terminal.
#
#   scripts/screenshot.sh [path/to/corvexia] [output.png]
#
# Defaults: build/app/corvexia and docs/corvexia-main.png. Needs xvfb-run, ImageMagick's
# import and python3.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/build/app/corvexia}")"
output="$(realpath -m "${2:-$root/docs/corvexia-main.png}")"
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }
mkdir -p "$(dirname "$output")"

# A fixed folder, so the Flash path in the picture is the same at every run.
work="${TMPDIR:-/tmp}/corvexia-screenshot"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/corvexia"

cat > "$work/session.py" <<'EOF'
import os, pty, select, signal, subprocess, sys, time, tty

work, output = sys.argv[1], sys.argv[2]

# Twelve pages of firmware, sixteen bytes to a record.
with open(f"{work}/blink.hex", "w") as hex_file:
    for address in range(0, 12 * 256, 16):
        record = bytes([16, address >> 8, address & 0xFF, 0]) + bytes((address + i) * 7 & 0xFF for i in range(16))
        hex_file.write(":" + record.hex().upper() + "%02X\n" % (-sum(record) & 0xFF))
    hex_file.write(":00000001FF\n")

master, terminal = pty.openpty()
tty.setraw(terminal)
with open(f"{work}/corvexia.INI", "w") as settings:
    settings.write(f"[Form]\nTop=0\nLeft=0\n[Comm]\nPort={os.ttyname(terminal)}\nBaudRate ItemIndex=4\n"
                   f"[File]\nFlash Dir={work}/blink.hex\nEEprom Dir=\n")

def receive(count, limit=5.0):
    data, deadline = b"", time.time() + limit
    while len(data) < count and time.time() < deadline:
        if select.select([master], [], [], 0.05)[0]:
            data += os.read(master, 4096)
    return data

program = subprocess.Popen([f"{work}/corvexia"], cwd=work)
try:
    # The boot loader pings until the program answers, reports the device, then asks for
    # the Flash and accepts the first pages.
    for _ in range(100):
        os.write(master, b"U")
        if receive(1, 0.2) == b"U":
            break
    else:
        sys.exit("the program did not answer on the terminal")
    time.sleep(0.3)
    receive(64, 0.2)
    os.write(master, bytes([0x44, 0x54, 0x64, 0x70, 0x32]))  # ATmega128, 256 B pages, 1k words, 128k, 1k
    os.write(master, b"(?")
    for _ in range(4):
        if len(receive(259)) != 259:
            sys.exit("no page record")
        os.write(master, b"~")
    receive(259)
    time.sleep(1.0)
    subprocess.run(["import", "-window", "root", "-crop", "697x673+0+0", "+repage", output], check=True)
finally:
    program.send_signal(signal.SIGTERM)
    program.wait(10)
EOF

# The pointer of a fresh Xvfb screen stands in its middle, over the message list, so
# panel 0 of the status bar shows that list's hint.
xvfb-run -a -s "-screen 0 1024x768x24" python3 "$work/session.py" "$work" "$output"
echo "wrote $output"
