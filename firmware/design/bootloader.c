/*
 * A boot loader of the design, kept to compare with (make bench) and to test hosts against:
 * Corvexia's loader before verification and the background writes, in C. It speaks the
 * conversation exactly, and nothing more: no verification offer, each page erased and
 * written after its record has arrived, before the answer.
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

/* Whether a page record (page number high and low byte) lies below the boot section. Where
 * the boot section starts in the lower 64 KB, such a record's high byte is 0. */
#if FLASHEND > 0xFFFFUL
#define BELOW_BOOT_SECTION(high, low) (((uint16_t)(high) << 8 | (low)) < FIRST_BOOT_RECORD)
#else
#define BELOW_BOOT_SECTION(high, low) (!(high) && (low) < FIRST_BOOT_RECORD)
#endif

/* The EEPROM sizes are whole multiples of 256 bytes: a byte record lies within the EEPROM
 * when its address high byte does. */
#if (E2END & 0xFF) != 0xFF
#error "EEPROM size not a multiple of 256 bytes"
#endif

/* The SPM page size as a shift: 64, 128 or 256 bytes. */
#if SPM_PAGESIZE == 64
#define SPM_PAGE_SHIFT 6
#elif SPM_PAGESIZE == 128
#define SPM_PAGE_SHIFT 7
#else
#define SPM_PAGE_SHIFT 8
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

/* The lock bits as they read back: a 0 is a programmed bit. BLB01 (this bit) forbids SPM in
 * the application section. */
#define LOCK_BLB01_BIT 2

/* Before a damaged record is asked for again: the rest of what the host sent is let pass
 * until the line has been quiet for a ping interval. A byte gained on the line, or the tail
 * of a record that a host sent after a pause long enough to restart the pings, would
 * otherwise stay in front of every copy sent again, and the copies would be read out of
 * step, damaged each time, without end. The host sends a record in one go and then waits
 * for the answer, so the quiet comes once its record is through. */
static __attribute__((noinline)) void let_line_fall_quiet(void)
{
    while (get_byte_within(MS_TO_TICKS(PING_INTERVAL_MS)) >= 0) {
    }
}

static void wait_for_eeprom(void)
{
    while (EECR & _BV(BL_EEWRITE)) {
    }
}

/* One record into the Flash: as many SPM pages as the part has in 256 bytes, each erased,
 * filled and written, then the RWW section readable again. The record is done when the
 * address has moved on to the next 256-byte boundary. */
static void write_flash_record(uint8_t high, uint8_t low)
{
#if FLASHEND > 0xFFFFUL
    flash_address_t address = (flash_address_t)high << 16 | (uint16_t)low << 8;
#else
    (void)high; /* 0 below the boot section */
    /* The page number's low byte as the address's high byte: two instructions, where the
     * shift takes the compiler eight. */
    union { flash_address_t word; uint8_t byte[2]; } at = {.byte = {0, low}};
    flash_address_t address = at.word;
#endif
    const uint8_t* data = page_data;
    do {
        boot_page_erase(address);
        boot_spm_busy_wait();
        do {
            boot_page_fill(address, data[0] | (uint16_t)data[1] << 8);
            data += 2;
            address += 2;
            /* The offset within the SPM page back at 0 (the shift is the shorter mask). */
        } while ((uint8_t)((uint8_t)address << (8 - SPM_PAGE_SHIFT)) != 0);
        boot_page_write(address - SPM_PAGESIZE);
        boot_spm_busy_wait();
    } while ((uint8_t)address != 0);
    boot_rww_enable();
}

/* The write runs on while the next record arrives; the next write waits for it. */
static void write_eeprom_byte(uint8_t high, uint8_t low, uint8_t value)
{
    wait_for_eeprom();
#if E2END > 0xFF
    EEARH = high;
#else
    (void)high;
#endif
    EEARL = low;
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
                let_line_fall_quiet();
                answer = CMD_REPEAT;
            } else if (BELOW_BOOT_SECTION(high, low)) {
                write_flash_record(high, low);
            }
        } else {
            uint8_t value = get_byte();
            if (get_byte() != (uint8_t)(high + low + value)) {
                let_line_fall_quiet();
                answer = CMD_REPEAT_ALTERNATE;
            } else if (high <= (E2END >> 8)) {
                write_eeprom_byte(high, low, value);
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
    uint8_t lock_bits = boot_lock_fuse_bits_get(GET_LOCK_BITS);
    uint8_t memory;
    /* The EEPROM, or the Flash while BLB01 reads 1 (unprogrammed). Written out, the choice
     * is 4 bytes shorter than the compiler's branches, bytes the ATmega88 cannot spare. */
    __asm__("ldi %0, %[eeprom]\n\t"
            "sbrc %[lock_bits], %[blb01]\n\t"
            "ldi %0, %[flash]"
            : "=&d"(memory)
            : [lock_bits] "r"(lock_bits), [eeprom] "M"(CMD_EEPROM_SELECT), [flash] "M"(CMD_FLASH_SELECT),
              [blb01] "I"(LOCK_BLB01_BIT));
    do {
        transfer(memory);
    } while (++memory <= CMD_EEPROM_SELECT);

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
