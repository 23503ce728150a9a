# The table of firmware/README.md's "Clock and speed": the speed error of each clock and
# line speed as the configure step works it out (boot_speed.cmake).
#
#   cmake -P speed_table.cmake                  prints the table
#   cmake -DREADME=firmware/README.md -P ...    fails unless the README holds it line for line
include(${CMAKE_CURRENT_LIST_DIR}/boot_speed.cmake)

set(clocks "1000000:1 MHz" "8000000:8 MHz" "11059200:11.0592 MHz" "14745600:14.7456 MHz" "16000000:16 MHz"
           "18432000:18.432 MHz" "20000000:20 MHz")
set(speeds 9600 19200 38400 57600 115200 250000 500000 1000000 2000000)

set(header "| Clock |")
set(rule "|---|")
foreach(speed ${speeds})
  string(APPEND header " ${speed} |")
  string(APPEND rule "---|")
endforeach()
set(table "${header}\n${rule}\n")
foreach(entry ${clocks})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 clock)
  list(GET entry 1 name)
  set(row "| ${name} |")
  foreach(speed ${speeds})
    corvexia_boot_speed(${clock} ${speed} cell)
    if(cell_REFUSED)
      string(APPEND row " ${cell_ERROR} (refused) |")
    else()
      string(APPEND row " ${cell_ERROR} |")
    endif()
  endforeach()
  string(APPEND table "${row}\n")
endforeach()

if(NOT DEFINED README)
  message("${table}")
  return()
endif()
file(READ ${README} text)
string(FIND "${text}" "${table}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${README}: the speed table is not the one the configure step works out; it should read\n${table}")
endif()
