/*
 * The bytes of the serial boot-loader conversation as the boot loader speaks it.
 *
 * The boot loader leads: every byte it sends is a one-byte command and the host answers
 * each one. Plain C preprocessor constants, so that the firmware (avr-gcc) and a host-side
 * check (C++) can both include this file.
 */
#ifndef CORVEXIA_BOOT_PROTOCOL_H
#define CORVEXIA_BOOT_PROTOCOL_H

/* Commands the boot loader sends. */
#define CMD_AUTO_BAUD_PING 0x55       /* 'U': the host echoes it */
#define CMD_FLASH_SELECT 0x28         /* '(': the next request is for the Flash */
#define CMD_EEPROM_SELECT 0x29        /* ')': the next request is for the EEPROM */
#define CMD_PROGRAMMING_REQUEST 0x3F  /* '?': the host sends the first record */
#define CMD_ACKNOWLEDGE 0x7E          /* '~': record taken, send the next */
#define CMD_REPEAT 0x2D               /* '-': a page record arrived damaged, send it again */
#define CMD_REPEAT_ALTERNATE 0x25     /* '%': a byte record arrived damaged, send it again */
#define CMD_LOCK_BITS_REQUEST 0x26    /* '&': the host sends the lock byte and its complement */
#define CMD_APPLICATION_RUNNING 0x40  /* '@': the boot loader hands over to the application */

/* The end marker closes a transfer; as the first answer to a request it is a refusal.
 * The same two bytes refuse the lock bits. */
#define END_MARKER_BYTE 0xFF

/* Verification, right after a transfer's end marker (see firmware/README.md): the offer,
 * which every host echoes, then the request, which a host that verifies answers with
 * VERIFY_ACCEPT instead of an echo; then (for the Flash once the host has named the pages to
 * prove, each acknowledged, and sent the end marker) the loader sends its CRC-16/CCITT,
 * high byte first. */
#define CMD_VERIFY_OFFER 0xD6
#define CMD_VERIFY_REQUEST 0xC3
#define VERIFY_ACCEPT 0x3C
#define VERIFY_CRC_INITIAL 0xFFFF

/* Page record: page high, page low, 256 data bytes, sum of the data bytes. Byte record:
 * address high, address low, data, sum of the three. */
#define RECORD_PAGE_BYTES 256
#define RECORD_PAGE_SHIFT 8

/* Target Information codes: the device. */
#define INFO_DEVICE_ATMEGA8 0x41
#define INFO_DEVICE_ATMEGA16 0x42
#define INFO_DEVICE_ATMEGA64 0x43
#define INFO_DEVICE_ATMEGA128 0x44
#define INFO_DEVICE_ATMEGA32 0x45
#define INFO_DEVICE_ATMEGA162 0x46
#define INFO_DEVICE_ATMEGA48 0x4C
#define INFO_DEVICE_ATMEGA88 0x4D

/* The SPM page size, in bytes. */
#define INFO_PAGE_32_BYTES 0x51
#define INFO_PAGE_64_BYTES 0x52
#define INFO_PAGE_128_BYTES 0x53
#define INFO_PAGE_256_BYTES 0x54
#define INFO_PAGE_512_BYTES 0x56

/* The boot section, in words. */
#define INFO_BOOT_128_WORDS 0x61
#define INFO_BOOT_256_WORDS 0x62
#define INFO_BOOT_512_WORDS 0x63
#define INFO_BOOT_1K_WORDS 0x64
#define INFO_BOOT_2K_WORDS 0x65
#define INFO_BOOT_4K_WORDS 0x66

/* The Flash, in bytes. */
#define INFO_FLASH_8K_BYTES 0x6C
#define INFO_FLASH_16K_BYTES 0x6D
#define INFO_FLASH_32K_BYTES 0x6E
#define INFO_FLASH_64K_BYTES 0x6F
#define INFO_FLASH_128K_BYTES 0x70

/* The EEPROM, in bytes. */
#define INFO_EEPROM_256_BYTES 0x30
#define INFO_EEPROM_512_BYTES 0x31
#define INFO_EEPROM_1K_BYTES 0x32
#define INFO_EEPROM_2K_BYTES 0x33
#define INFO_EEPROM_4K_BYTES 0x34

#endif
