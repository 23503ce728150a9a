#!/bin/sh
# Rebuilds the sample firmware with gcc-avr and avr-libc, then checks that the HEX files
# have the shapes the end-to-end runs rely on.
#   examples/build.sh          rebuild the .hex files next to their sources, then check them
#   examples/build.sh --check  check the .hex files as they are
set -eu

here=$(cd "$(dirname "$0")" && pwd)

build() {
    name=$1
    mcu=$2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    avr-gcc -mmcu="$mcu" -Os -Wall -Wextra -std=gnu11 -o "$work/$name.elf" "$here/$name.c"
    avr-objcopy -O ihex -j .text -j .data "$work/$name.elf" "$here/$name.hex"
    if avr-objdump -h "$work/$name.elf" | grep -q ' \.eeprom '; then
        avr-objcopy -O ihex -j .eeprom --set-section-flags=.eeprom=alloc,load \
            --change-section-lma .eeprom=0 "$work/$name.elf" "$here/${name}_eeprom.hex"
    fi
    avr-size -A "$work/$name.elf" | awk -v name="$name" '$1 ~ /^\.(text|data|eeprom)$/ { printf "%s %s %s bytes\n", name, $1, $2 }'
    rm -rf "$work"
    trap - EXIT
}

# One line of figures for a HEX file: records, highest address + 1, type 02 records, data
# records that start off the 16-byte grid, data records that cross a 256-byte boundary, and
# bad checksums.
figures() {
    awk '
    function hex(text,    value, i) {
        value = 0
        for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789ABCDEF", toupper(substr(text, i, 1))) - 1
        return value
    }
    /^:/ {
        line = $0; sub(/\r$/, "", line)
        count = hex(substr(line, 2, 2)); address = hex(substr(line, 4, 4)); type = hex(substr(line, 8, 2))
        sum = 0
        for (i = 2; i < length(line); i += 2) sum += hex(substr(line, i, 2))
        if (sum % 256 != 0) bad++
        records++
        if (type == 2) { base = hex(substr(line, 10, 4)) * 16; segments++ }
        if (type == 4) base = hex(substr(line, 10, 4)) * 65536
        if (type == 0 && count > 0) {
            start = base + address; end = start + count
            if (end > top) top = end
            if (start % 16 != 0) offgrid++
            if (int(start / 256) != int((end - 1) / 256)) straddling++
        }
    }
    END { printf "%d %d %d %d %d %d\n", records, top, segments, offgrid, straddling, bad }' "$1"
}

failures=0
expect() {
    if [ "$2" -eq 0 ]; then
        echo "FAIL: $1" >&2
        failures=$((failures + 1))
    fi
}

check() {
    for file in atmega32_data.hex atmega32_data_eeprom.hex atmega128_table.hex; do
        if [ ! -s "$here/$file" ]; then
            echo "FAIL: $file is missing" >&2
            exit 1
        fi
    done

    # ATmega32: 32 KB Flash, a 2k-word boot section at 0x7000, 1 KB EEPROM.
    set -- $(figures "$here/atmega32_data.hex")
    echo "atmega32_data.hex: $1 records, image ends at $2, $4 off the 16-byte grid, $5 across a 256-byte boundary"
    expect "atmega32_data.hex: the data starts off the 16-byte grid" $(($4 > 0))
    expect "atmega32_data.hex: a record crosses a 256-byte boundary" $(($5 > 0))
    expect "atmega32_data.hex: image below the boot section" $(($2 <= 0x7000))
    expect "atmega32_data.hex: checksums" $(($6 == 0))

    set -- $(figures "$here/atmega32_data_eeprom.hex")
    echo "atmega32_data_eeprom.hex: $1 records, ends at $2"
    expect "atmega32_data_eeprom.hex: has data" $(($2 > 0))
    expect "atmega32_data_eeprom.hex: fits 1 KB" $(($2 <= 1024))
    expect "atmega32_data_eeprom.hex: checksums" $(($6 == 0))

    # ATmega128: 128 KB Flash, a 4k-word boot section at 0x1E000.
    set -- $(figures "$here/atmega128_table.hex")
    echo "atmega128_table.hex: $1 records, image ends at $2, $3 type 02 records"
    expect "atmega128_table.hex: image above 64 KB" $(($2 > 65536))
    expect "atmega128_table.hex: extended segment address records" $(($3 > 0))
    expect "atmega128_table.hex: image below the boot section" $(($2 <= 0x1E000))
    expect "atmega128_table.hex: checksums" $(($6 == 0))

    [ "$failures" -eq 0 ]
}

if [ "${1:-}" != "--check" ]; then
    build atmega32_data atmega32
    build atmega128_table atmega128
fi
check
