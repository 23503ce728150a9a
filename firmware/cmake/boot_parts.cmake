# The parts the boot loader is built for, and how avr-gcc builds it, for the build
# (firmware/CMakeLists.txt) and for the test that builds it at every speed (every_speed.cmake).
#
# name:mcu:boot words:Flash bytes. The boot section is the smallest one that holds the loader:
# 256 words, or 512 on the ATmega64 and ATmega128, whose smallest section that is. The
# ATmega48 has no boot section: no loader for it.
set(corvexia_boot_parts
  "ATmega8:atmega8:256:8192"
  "ATmega16:atmega16:256:16384"
  "ATmega32:atmega32:256:32768"
  "ATmega64:atmega64:512:65536"
  "ATmega88:atmega88:256:8192"
  "ATmega128:atmega128:512:131072"
  "ATmega162:atmega162:256:16384")

# Sets part, mcu, words, flash, start (the boot section's first byte, hexadecimal) and limit
# (its size in bytes) from one entry of the list above.
macro(corvexia_boot_part entry)
  string(REPLACE ":" ";" boot_part_fields ${entry})
  list(GET boot_part_fields 0 part)
  list(GET boot_part_fields 1 mcu)
  list(GET boot_part_fields 2 words)
  list(GET boot_part_fields 3 flash)
  math(EXPR start "${flash} - 2 * ${words}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR limit "2 * ${words}")
endmacro()

# The avr-gcc command that builds bootloader.S (in SOURCE, the firmware folder) into ELF for
# one part, clock, line speed and ping time-out, into the variable named by OUT.
function(corvexia_boot_command out source gcc mcu words start clock baud ping_ms elf)
  set(${out} ${gcc} -mmcu=${mcu} -Wall -Wextra -Werror -Wa,--fatal-warnings -DF_CPU=${clock} -DBAUD=${baud}
      -DBOOT_WORDS=${words} -DPING_TIMEOUT_MS=${ping_ms} -nostartfiles -Wl,--section-start=.text=${start}
      -Wl,--entry=0 -Wl,--defsym=application=0 -o ${elf} ${source}/bootloader/bootloader.S PARENT_SCOPE)
endfunction()
