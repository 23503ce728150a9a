/*
 * Corvexia's boot loader: the target's side of the serial conversation.
 *
 * After a reset it pings until the host echoes or the ping time-out passes. An echo opens
 * the conversation: the part reports its device and memory sizes, asks for the Flash, the
 * EEPROM and the lock bits in turn, takes each record the host sends (checksum checked,
 * acknowledged or asked for again), and then starts the application. Without an echo it
 * starts the application straight away. It never writes into its own boot section.
 *
 * It runs with interrupts off and polls the USART and timer 1. No C start-up code: the
 * entry below sets up the stack and the zero register itself, and nothing relies on
 * initialised or cleared static data.
 *
 * Given by the build: F_CPU, BAUD, BOOT_WORDS; PING_TIMEOUT_MS may be given.
 */
#include <stdint.h>

#include <avr/boot.h>
#include <avr/io.h>

#include "part.h"

/* Double speed: eight samples a bit give the finer divider steps at the usual clocks. */
#define UBRR_VALUE ((F_CPU + 4UL * (BAUD)) / (8UL * (BAUD)) - 1UL)

/* Timer 1 counts F_CPU / 1024. */
#define TICKS_PER_SECOND (F_CPU / 1024UL)
#define MS_TO_TICKS(ms) ((uint16_t)((ms) * TICKS_PER_SECOND / 1000UL))

/* A ping every 30 ms; the application starts when the time-out has gone unanswered. */
#define PING_INTERVAL_MS 30UL
#ifndef PING_TIMEOUT_MS
#define PING_TIMEOUT_MS 3000UL
#endif
#define PING_COUNT (PING_TIMEOUT_MS / PING_INTERVAL_MS)
#if PING_COUNT < 1 || PING_COUNT > 255
#error "PING_TIMEOUT_MS must lie between 30 ms and 7.65 s"
#endif
/* A host that falls silent inside the conversation: start over with the pings. */
#define HOST_SILENCE_MS 2000UL

/* Timer 1 is cleared at every wait, so it never overflows: the application finds its
 * overflow flag as at reset. */
#if HOST_SILENCE_MS * TICKS_PER_SECOND / 1000UL > 0xF000UL
#error "F_CPU too high for the 16-bit time-outs"
#endif
#if PING_INTERVAL_MS * TICKS_PER_SECOND / 1000UL < 2
#error "F_CPU too low for the ping interval"
#endif

/* Flash byte addresses: 16 bits where they suffice, else 32 (with RAMPZ). */
#if FLASHEND > 0xFFFFUL
typedef uint32_t flash_address_t;
#else
typedef uint16_t flash_address_t;
#endif

/* Not cleared at start (there is no start-up code): every record fills it before use. On a
 * 256-byte boundary, so that the low byte of a pointer into it says when it is full. */
static uint8_t page_data[RECORD_PAGE_BYTES] __attribute__((section(".noinit"), aligned(RECORD_PAGE_BYTES)));

void boot_entry(void) __attribute__((naked, used, section(".vectors")));
void boot_main(void) __attribute__((OS_main, noreturn, used));

/* The reset address (BOOTRST): stack and zero register, then the conversation. Also where
 * a conversation whose host has gone silent starts again. */
void boot_entry(void)
{
    __asm__ __volatile__("clr __zero_reg__");
    SP = RAMEND;
    __asm__ __volatile__("rjmp boot_main");
}

static void put_byte(uint8_t value)
{
    while (!(BL_UCSRA & _BV(BL_UDRE))) {
    }
    BL_UDR = value;
}

/* The next byte from the host, or -1 when none has come within `ticks`. */
static __attribute__((noinline)) int16_t get_byte_within(uint16_t ticks)
{
    TCNT1 = 0;
    while (!(BL_UCSRA & _BV(BL_RXC))) {
        if (TCNT1 >= ticks) {
            return -1;
        }
    }
    return BL_UDR;
}

/* Inside the conversation the host answers at once; silence means it has gone. */
static uint8_t get_byte(void)
{
    int16_t value = get_byte_within(MS_TO_TICKS(HOST_SILENCE_MS));
    if (value < 0) {
        __asm__ __volatile__("rjmp boot_entry");
    }
    return (uint8_t)value;
}

/* The first byte of a record or of the lock pair. The host may still echo a ping it picked
 * up after the one that opened the conversation; no record starts with 0x55 (pages stop at
 * 503, EEPROM addresses at 4095) and no lock byte is 0x55 (its two top bits are unused and
 * read 1), so such an echo is passed over. */
static uint8_t get_first_byte(void)
{
    uint8_t value;
    do {
        value = get_byte();
    } while (value == CMD_AUTO_BAUD_PING);
    return value;
}

/* The lock bits as they read back: a 0 is a programmed bit. BLB01 forbids SPM in the
 * application section. */
#define LOCK_BLB01 0x04

static void wait_for_eeprom(void)
{
    while (EECR & _BV(BL_EEWRITE)) {
    }
}

/* One record into the Flash: as many SPM pages as the part has in 256 bytes, each erased,
 * filled and written, then the RWW section readable again. The record is done when the
 * address has moved on to the next 256-byte boundary. */
static void write_flash_record(uint16_t record)
{
    flash_address_t address = (flash_address_t)record << RECORD_PAGE_SHIFT;
    const uint8_t* data = page_data;
    do {
        boot_page_erase(address);
        boot_spm_busy_wait();
        do {
            boot_page_fill(address, data[0] | (uint16_t)data[1] << 8);
            data += 2;
            address += 2;
        } while ((uint8_t)address & (SPM_PAGESIZE - 1));
        boot_page_write(address - SPM_PAGESIZE);
        boot_spm_busy_wait();
    } while ((uint8_t)address != 0);
    boot_rww_enable();
}

/* The write runs on while the next record arrives; the next write waits for it. */
static void write_eeprom_byte(uint16_t address, uint8_t value)
{
    wait_for_eeprom();
    EEAR = address;
    EEDR = value;
    EECR |= _BV(BL_EEENABLE);
    EECR |= _BV(BL_EEWRITE);
}

/* Asks for one memory and takes its records until the end marker (or the refusal, which
 * is the same two bytes). */
static inline void transfer(uint8_t memory_select)
{
    put_byte(memory_select);
    put_byte(CMD_PROGRAMMING_REQUEST);
    for (;;) {
        uint8_t high = get_first_byte();
        uint8_t low = get_byte();
        if ((uint8_t)(high & low) == END_MARKER_BYTE) {
            return;
        }
        uint16_t where = (uint16_t)high << 8 | low;
        uint8_t answer = CMD_ACKNOWLEDGE;
        if (memory_select == CMD_FLASH_SELECT) {
            uint8_t sum = 0;
            uint8_t* data = page_data;
            do {
                uint8_t value = get_byte();
                *data++ = value;
                sum += value;
            } while ((uint8_t)(uintptr_t)data != 0);
            if (get_byte() != sum) {
                answer = CMD_REPEAT;
            } else if (where < FIRST_BOOT_RECORD) {
                write_flash_record(where);
            }
        } else {
            uint8_t value = get_byte();
            if (get_byte() != (uint8_t)(high + low + value)) {
                answer = CMD_REPEAT_ALTERNATE;
            } else if (where <= E2END) {
                write_eeprom_byte(where, value);
            }
        }
        /* A record aimed at the boot section or beyond a memory is taken but not
         * written: asked for again it would come back the same, without end. */
        put_byte(answer);
    }
}

static inline void conversation(void)
{
    put_byte(INFO_DEVICE);
    put_byte(INFO_PAGE);
    put_byte(INFO_BOOT);
    put_byte(INFO_FLASH);
    put_byte(INFO_EEPROM);

    /* The two select codes are neighbours: one loop asks for the Flash, then the EEPROM.
     * BLB01 programmed (application protection modes 2 and 3) closes the application section
     * to SPM until a chip erase: every page would be taken and acknowledged without being
     * written, so the Flash is not asked for at all. */
    uint8_t memory = CMD_FLASH_SELECT;
    if (!(boot_lock_fuse_bits_get(GET_LOCK_BITS) & LOCK_BLB01)) {
        ++memory;
    }
    for (; memory <= CMD_EEPROM_SELECT; ++memory) {
        transfer(memory);
    }

    put_byte(CMD_LOCK_BITS_REQUEST);
    uint8_t lock = get_first_byte();
    uint8_t complement = get_byte();
    /* The refusal, FF FF, fails this check too. */
    if ((uint8_t)(lock ^ complement) == 0xFF) {
        wait_for_eeprom();
        boot_lock_bits_set((uint8_t)~lock);
        boot_spm_busy_wait();
    }
}

void boot_main(void)
{
#if defined(WDTCSR)
    /* After a watchdog reset these parts keep the watchdog running: stop it before the
     * pings outlast its period. */
    MCUSR = 0;
    WDTCSR = _BV(WDCE) | _BV(WDE);
    WDTCSR = 0;
#endif
    BL_UCSRA = _BV(BL_U2X);
    BL_UBRRL = (uint8_t)UBRR_VALUE;
#if UBRR_VALUE > 0xFF
    BL_UBRRH = (uint8_t)(UBRR_VALUE >> 8);
#endif
    BL_UCSRB = _BV(BL_RXEN) | _BV(BL_TXEN);
    TCCR1B = _BV(CS12) | _BV(CS10);

    for (uint8_t pings = PING_COUNT; pings; --pings) {
        put_byte(CMD_AUTO_BAUD_PING);
        /* A time-out reads as 0xFF here, which is no echo either. */
        if ((uint8_t)get_byte_within(MS_TO_TICKS(PING_INTERVAL_MS)) == CMD_AUTO_BAUD_PING) {
            conversation();
            break;
        }
    }

    /* Hand over a part that looks freshly reset: last byte out, EEPROM written, USART and
     * timer as they were at reset (the speed divider is left: an application that uses the
     * USART sets it). */
    put_byte(CMD_APPLICATION_RUNNING);
    BL_UCSRA = _BV(BL_TXC) | _BV(BL_U2X);
    while (!(BL_UCSRA & _BV(BL_TXC))) {
    }
    wait_for_eeprom();
    BL_UCSRA = _BV(BL_TXC);
    BL_UCSRB = 0;
    TCCR1B = 0;
    TCNT1 = 0;
    BL_TIFR = 0xFF;
#if defined(RAMPZ)
    RAMPZ = 0;
#endif
    __asm__ __volatile__("clr r30\n\tclr r31\n\tijmp");
    __builtin_unreachable();
}
