# Builds the boot loader for every part at every clock and line speed that the configure step
# accepts (the table of firmware/README.md), and fails if one does not build or does not fit
# its boot section. The largest code comes with a divider above 255 (UBRRH set too). With
# README given, the size table there must hold each part's size at 16 MHz and 115200 bit/s
# and its largest.
#
#   cmake -DAVR_GCC=avr-gcc -DAVR_OBJCOPY=avr-objcopy -DSOURCE=firmware -DWORK=dir [-DREADME=file]
#         -P every_speed.cmake
include(${CMAKE_CURRENT_LIST_DIR}/boot_speed.cmake)

set(parts "atmega8:256:8192:ATmega8" "atmega16:256:16384:ATmega16" "atmega32:256:32768:ATmega32"
          "atmega64:512:65536:ATmega64" "atmega88:256:8192:ATmega88" "atmega128:512:131072:ATmega128"
          "atmega162:256:16384:ATmega162")
set(clocks 1000000 8000000 11059200 14745600 16000000 18432000 20000000)
set(speeds 9600 19200 38400 57600 115200 250000 500000 1000000 2000000)
file(MAKE_DIRECTORY ${WORK})
set(built 0)
foreach(clock ${clocks})
  foreach(speed ${speeds})
    corvexia_boot_speed(${clock} ${speed} line)
    if(line_REFUSED)
      continue()
    endif()
    foreach(entry ${parts})
      string(REPLACE ":" ";" entry ${entry})
      list(GET entry 0 mcu)
      list(GET entry 1 words)
      list(GET entry 2 flash)
      list(GET entry 3 part)
      math(EXPR start "${flash} - 2 * ${words}" OUTPUT_FORMAT HEXADECIMAL)
      math(EXPR limit "2 * ${words}")
      set(elf ${WORK}/${mcu}-${clock}-${speed}.elf)
      execute_process(COMMAND ${AVR_GCC} -mmcu=${mcu} -Wall -Wextra -Werror -Wa,--fatal-warnings -DF_CPU=${clock}
                              -DBAUD=${speed} -DBOOT_WORDS=${words} -Wl,--defsym=application=0 -nostartfiles
                              -Wl,--section-start=.text=${start} -Wl,--entry=0 -o ${elf}
                              ${SOURCE}/bootloader/bootloader.S
        RESULT_VARIABLE failed ERROR_VARIABLE errors)
      if(failed)
        message(FATAL_ERROR "${mcu} at ${clock} Hz and ${speed} bit/s does not build:\n${errors}")
      endif()
      execute_process(COMMAND ${AVR_OBJCOPY} -O binary -j .text ${elf} ${elf}.bin COMMAND_ERROR_IS_FATAL ANY)
      file(SIZE ${elf}.bin bytes)
      if(bytes GREATER limit)
        message(FATAL_ERROR "${mcu} at ${clock} Hz and ${speed} bit/s: ${bytes} bytes, more than its ${limit}")
      endif()
      math(EXPR built "${built} + 1")
      if(NOT DEFINED largest_${part} OR bytes GREATER largest_${part})
        set(largest_${part} ${bytes})
      endif()
      if(clock EQUAL 16000000 AND speed EQUAL 115200)
        set(default_${part} ${bytes})
      endif()
    endforeach()
  endforeach()
endforeach()
message(STATUS "${built} boot loaders built, each within its boot section")
if(DEFINED README)
  file(READ ${README} text)
  foreach(entry ${parts})
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 3 part)
    if(NOT text MATCHES "\n\\| ${part} \\|[^\n]*\\| ${default_${part}} bytes \\| ${largest_${part}} bytes \\|")
      message(FATAL_ERROR "${README}: the size table's ${part} row should give ${default_${part}} bytes "
                          "(16 MHz, 115200) and ${largest_${part}} bytes (the largest)")
    endif()
  endforeach()
endif()
