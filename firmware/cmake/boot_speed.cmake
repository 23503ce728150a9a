# The boot loader's line speed at a clock: the USART divider at double speed (U2X), the
# speed it gives and how far that is off, in the one rounding that the configure step
# prints and firmware/README.md lists (hundredths of a percent, to the nearest, half away
# from zero).
#
# corvexia_boot_speed(CLOCK BAUD PREFIX) sets PREFIX_UBRR, PREFIX_ACTUAL (bit/s, to the
# nearest), PREFIX_ERROR ("+2.12 %", "-0.79 %", "0.00 %") and PREFIX_REFUSED (TRUE beyond
# 2.5 %, or with no divider at all).
function(corvexia_boot_speed clock baud prefix)
  math(EXPR ubrr "(${clock} + 4 * ${baud}) / (8 * ${baud}) - 1")
  if(ubrr LESS 0)
    set(ubrr 0)
  endif()
  math(EXPR divisor "8 * (${ubrr} + 1)")
  math(EXPR actual "(${clock} + ${divisor} / 2) / ${divisor}")
  math(EXPR offset "10000 * ${clock} - 10000 * ${baud} * ${divisor}")
  math(EXPR scale "${baud} * ${divisor}")
  set(sign "+")
  if(offset LESS 0)
    set(sign "-")
    math(EXPR offset "-(${offset})")
  endif()
  math(EXPR hundredths "(${offset} + ${scale} / 2) / ${scale}")
  math(EXPR whole "${hundredths} / 100")
  math(EXPR fraction "${hundredths} % 100")
  if(fraction LESS 10)
    set(fraction "0${fraction}")
  endif()
  if(hundredths EQUAL 0)
    set(text "0.00 %")
  else()
    set(text "${sign}${whole}.${fraction} %")
  endif()
  # Beyond 2.5 % the two ends of an 8N1 line drift apart by more than a chip's receiver
  # tolerates together with an adapter's own error.
  set(refused FALSE)
  if(hundredths GREATER 250 OR ubrr GREATER 4095)
    set(refused TRUE)
  endif()
  set(${prefix}_UBRR ${ubrr} PARENT_SCOPE)
  set(${prefix}_ACTUAL ${actual} PARENT_SCOPE)
  set(${prefix}_ERROR "${text}" PARENT_SCOPE)
  set(${prefix}_REFUSED ${refused} PARENT_SCOPE)
endfunction()
