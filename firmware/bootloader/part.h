/*
 * What the boot loader needs to know about the part it is built for: the register names of
 * its USART, EEPROM and SPM control, where its sections start, and the Target Information
 * codes of its memories. Everything comes from avr-libc's <avr/io.h> for the -mmcu given,
 * and from BOOT_WORDS, the boot section the BOOTSZ fuses select, which the build passes in.
 * Preprocessor definitions only, without casts: the loader is assembler (the design loader
 * in firmware/design, C, includes it too).
 */
#ifndef CORVEXIA_BOOT_PART_H
#define CORVEXIA_BOOT_PART_H

#include <avr/io.h>

#include "protocol.h"

#ifndef BOOT_WORDS
#error "BOOT_WORDS (the boot section in words) must be given"
#endif
#define BOOT_START (FLASHEND - 2 * (BOOT_WORDS) + 1)
/* Records are 256 bytes: pages from this one on would reach into the boot section. */
#define FIRST_BOOT_RECORD (BOOT_START >> RECORD_PAGE_SHIFT)

/* The No-Read-While-Write section is the largest boot section: while SPM erases or writes a
 * page there, the CPU halts. */
#if defined(__AVR_ATmega32__)
#define NRWW_WORDS 2048
#elif defined(__AVR_ATmega64__) || defined(__AVR_ATmega128__)
#define NRWW_WORDS 4096
#else
#define NRWW_WORDS 1024
#endif
#define NRWW_FIRST_RECORD ((FLASHEND - 2 * NRWW_WORDS + 1) >> RECORD_PAGE_SHIFT)

/* USART 0 under one set of names: the parts with one USART name it without a number. */
#if defined(UCSR0A)
#define BL_UCSRA UCSR0A
#define BL_UCSRB UCSR0B
#define BL_UDR UDR0
#define BL_UBRRL UBRR0L
#define BL_UBRRH UBRR0H
#define BL_U2X U2X0
#define BL_RXC RXC0
#define BL_TXC TXC0
#define BL_UDRE UDRE0
#define BL_RXEN RXEN0
#define BL_TXEN TXEN0
#else
#define BL_UCSRA UCSRA
#define BL_UCSRB UCSRB
#define BL_UDR UDR
#define BL_UBRRL UBRRL
#define BL_UBRRH UBRRH
#define BL_U2X U2X
#define BL_RXC RXC
#define BL_TXC TXC
#define BL_UDRE UDRE
#define BL_RXEN RXEN
#define BL_TXEN TXEN
#endif

/* Timer 1's flags: TIFR1 where each timer has its own register (the design loader's). */
#if defined(TIFR1)
#define BL_TIFR TIFR1
#else
#define BL_TIFR TIFR
#endif

/* SPM control: SPMCSR on the newer parts (the ATmega64 and ATmega128 know both names). */
#if defined(SPMCSR)
#define BL_SPMCR SPMCSR
#else
#define BL_SPMCR SPMCR
#endif

/* The EEPROM write strobe and its enable: EEPE/EEMPE on the newer parts. */
#if defined(EEPE)
#define BL_EEWRITE EEPE
#define BL_EEENABLE EEMPE
#else
#define BL_EEWRITE EEWE
#define BL_EEENABLE EEMWE
#endif

#if defined(__AVR_ATmega8__)
#define INFO_DEVICE INFO_DEVICE_ATMEGA8
#elif defined(__AVR_ATmega16__)
#define INFO_DEVICE INFO_DEVICE_ATMEGA16
#elif defined(__AVR_ATmega32__)
#define INFO_DEVICE INFO_DEVICE_ATMEGA32
#elif defined(__AVR_ATmega64__)
#define INFO_DEVICE INFO_DEVICE_ATMEGA64
#elif defined(__AVR_ATmega88__)
#define INFO_DEVICE INFO_DEVICE_ATMEGA88
#elif defined(__AVR_ATmega128__)
#define INFO_DEVICE INFO_DEVICE_ATMEGA128
#elif defined(__AVR_ATmega162__)
#define INFO_DEVICE INFO_DEVICE_ATMEGA162
#else
#error "not a part of the device table with a boot section"
#endif

#if SPM_PAGESIZE == 64
#define INFO_PAGE INFO_PAGE_64_BYTES
#elif SPM_PAGESIZE == 128
#define INFO_PAGE INFO_PAGE_128_BYTES
#elif SPM_PAGESIZE == 256
#define INFO_PAGE INFO_PAGE_256_BYTES
#else
#error "SPM page size without a code"
#endif

#if BOOT_WORDS == 128
#define INFO_BOOT INFO_BOOT_128_WORDS
#elif BOOT_WORDS == 256
#define INFO_BOOT INFO_BOOT_256_WORDS
#elif BOOT_WORDS == 512
#define INFO_BOOT INFO_BOOT_512_WORDS
#elif BOOT_WORDS == 1024
#define INFO_BOOT INFO_BOOT_1K_WORDS
#elif BOOT_WORDS == 2048
#define INFO_BOOT INFO_BOOT_2K_WORDS
#elif BOOT_WORDS == 4096
#define INFO_BOOT INFO_BOOT_4K_WORDS
#else
#error "BOOT_WORDS is not a boot section size"
#endif

#if FLASHEND == 0x1FFF
#define INFO_FLASH INFO_FLASH_8K_BYTES
#elif FLASHEND == 0x3FFF
#define INFO_FLASH INFO_FLASH_16K_BYTES
#elif FLASHEND == 0x7FFF
#define INFO_FLASH INFO_FLASH_32K_BYTES
#elif FLASHEND == 0xFFFF
#define INFO_FLASH INFO_FLASH_64K_BYTES
#elif FLASHEND == 0x1FFFF
#define INFO_FLASH INFO_FLASH_128K_BYTES
#else
#error "Flash size without a code"
#endif

#if E2END == 0xFF
#define INFO_EEPROM INFO_EEPROM_256_BYTES
#elif E2END == 0x1FF
#define INFO_EEPROM INFO_EEPROM_512_BYTES
#elif E2END == 0x3FF
#define INFO_EEPROM INFO_EEPROM_1K_BYTES
#elif E2END == 0x7FF
#define INFO_EEPROM INFO_EEPROM_2K_BYTES
#elif E2END == 0xFFF
#define INFO_EEPROM INFO_EEPROM_4K_BYTES
#else
#error "EEPROM size without a code"
#endif

#endif
