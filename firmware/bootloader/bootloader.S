/*
 * Corvexia's boot loader: the target's side of the serial conversation.
 *
 * After a reset it pings until the host echoes or the ping time-out passes. An echo opens
 * the conversation: the part reports its device and memory sizes, asks for the Flash, the
 * EEPROM and the lock bits in turn, takes each record the host sends (checksum checked,
 * acknowledged or asked for again), offers after each memory to prove what it holds by a
 * CRC of what it reads back, and then starts the application. Without an echo it starts the
 * application straight away. It never writes into its own boot section.
 *
 * A page record is taken into one of two buffers and acknowledged; the SPM engine at the
 * end writes it in the background while the next record arrives in the other buffer. Each
 * SPM page is filled into the part's page buffer and compared with what the Flash holds in
 * the same pass, and only erased and written where it differs. The engine moves one word,
 * or one SPM command, each time the loader looks for a received byte, so that no byte is
 * lost at any line speed. (On the ATmega88 the engine finishes each record before its
 * answer: there is no room for more in its boot section.)
 *
 * Written in assembler to fit the 256-word boot sections. It runs with interrupts off and
 * polls the USART; timer 1 is not used, the waits count polls. No C start-up code.
 *
 * Given by the build: F_CPU, BAUD, BOOT_WORDS; PING_TIMEOUT_MS may be given (plain numbers).
 */
#include <avr/io.h>

#include "part.h"

/* Double speed: eight samples a bit give the finer divider steps at the usual clocks. */
#define UBRR_VALUE ((F_CPU + 4 * (BAUD)) / (8 * (BAUD)) - 1)
#if UBRR_VALUE > 0xFFF || UBRR_VALUE < 0
#error "no divider for this clock and speed"
#endif

/* The SPM engine works in the background, while the next record arrives, where the boot
 * section has room for it; on the ATmega88, whose USART sits in extended I/O, it runs to
 * the end before each answer, from the one buffer, and Y holds the USART's address. */
#if defined(__AVR_ATmega88__)
#define BACKGROUND_ENGINE 0
#define SOURCE X
#define SOURCE_HIGH XH
#define SOURCE_LOW XL
#else
#define BACKGROUND_ENGINE 1
#define SOURCE Y
#define SOURCE_HIGH YH
#define SOURCE_LOW YL
#endif

/* A ping every 30 ms; the application starts when the time-out has gone unanswered. */
#define PING_INTERVAL_MS 30
#ifndef PING_TIMEOUT_MS
#define PING_TIMEOUT_MS 3000
#endif
#define PING_COUNT (PING_TIMEOUT_MS / PING_INTERVAL_MS)
#if PING_COUNT < 1 || PING_COUNT > 255
#error "PING_TIMEOUT_MS must lie between 30 ms and 7.65 s"
#endif
/* A host that falls silent inside the conversation for 2 s (in ping intervals): start over
 * with the pings. */
#define HOST_SILENCE_INTERVALS 67

/* One turn of the wait for a byte while the SPM engine is idle, in cycles (see
 * wait_interval); the waits are counted in turns, so they last somewhat longer while the
 * engine works. */
#if BACKGROUND_ENGINE
#define POLL_CYCLES 16
#else
#define POLL_CYCLES 8
#endif
/* The count is 16 bits: above 17.5 MHz the ATmega88's short turn makes the interval 26 ms
 * at 20 MHz (and the silence 1.75 s). */
#if F_CPU / 1000 * PING_INTERVAL_MS / POLL_CYCLES > 0xFFFF
#define INTERVAL_POLLS 0xFFFF
#else
#define INTERVAL_POLLS (F_CPU / 1000 * PING_INTERVAL_MS / POLL_CYCLES)
#endif
#if INTERVAL_POLLS < 1
#error "F_CPU too low for the ping interval"
#endif

/* The EEPROM sizes are whole multiples of 256 bytes: a byte record lies within the EEPROM
 * when its address high byte does. */
#if (E2END & 0xFF) != 0xFF
#error "EEPROM size not a multiple of 256 bytes"
#endif

/* SRAM: the two page-record buffers, each on a 256-byte boundary (the low byte of a pointer
 * says when 256 bytes are in). */
#define BUFFER_0_HIGH 0x02
#if 0x0400 + 16 > RAMEND
#error "SRAM too small for the buffers and the stack"
#endif

/* The lock bits as they read back: a 0 is a programmed bit. BLB01 forbids SPM in the
 * application section, BLB02 LPM from the boot section reading it. */
#define LOCK_BLB01_BIT 2
#define LOCK_BLB02_BIT 3

/* Above 64 KB the Flash is read with ELPM, RAMPZ giving the high bits. ELPM's increment
 * carries into RAMPZ, which the engine must keep for the page it then erases and writes: it
 * steps Z alone. */
#if FLASHEND > 0xFFFF
#define FLASH_READ(reg) elpm reg, Z+
#define ENGINE_READ(reg) elpm reg, Z $ adiw ZL, 1
#else
#define FLASH_READ(reg) lpm reg, Z+
#define ENGINE_READ(reg) lpm reg, Z+
#endif

/* Registers held throughout. r1 is zero except inside an SPM page fill. */
#define SUM r10
#define BUFFER r11  /* high byte of the buffer the next page record goes into */
#define BURST r12   /* nonzero: a step of the engine fills the whole SPM page (1 KB sections) */
#define VALUE r13
#define LOW r14     /* a record's first two bytes (page or address), a pair for movw */
#define HIGH r15
#define CRC_LOW r16
#define CRC_HIGH r17
#define WAIT_LOW r18 /* polls left in a wait */
#define WAIT_HIGH r19
#define PINGS r20
#define PAGES r21   /* SPM pages of the record the engine holds that are still to do */
#define NEXT r22    /* the SPM command due when the part is free; 0: fill the next word */
#define MEMORY r23  /* the transfer's select code: CMD_FLASH_SELECT or CMD_EEPROM_SELECT */
/* r24, r25, X: scratch and the receive pointer; SOURCE (Y, or X): where the engine fills
 * from; Z: where it writes; the T flag: the SPM page being filled differs from the Flash
 * (clear at reset, and after every page). */

/* Special registers by data address: I/O instructions where they reach. */
.equ UCSRA_ADDR, BL_UCSRA
.equ UCSRB_ADDR, BL_UCSRB
.equ UDR_ADDR, BL_UDR
.equ UBRRL_ADDR, BL_UBRRL
.equ UBRRH_ADDR, BL_UBRRH
.equ SPMCR_ADDR, BL_SPMCR
.equ EECR_ADDR, EECR
.equ EEDR_ADDR, EEDR
.equ EEARL_ADDR, EEARL
.equ EEARH_ADDR, EEARH
.equ SPL_ADDR, SPL
.equ SPH_ADDR, SPH
#if FLASHEND > 0xFFFF
.equ RAMPZ_ADDR, RAMPZ
#endif
#if defined(WDTCSR)
.equ WDTCSR_ADDR, WDTCSR
.equ MCUSR_ADDR, MCUSR
#endif

/* The USART's registers: through Y where it holds their address. */
.macro USART_IN reg, sfr
#if BACKGROUND_ENGINE
    IN_SFR \reg, \sfr
#else
    ldd \reg, Y + (\sfr - UCSRA_ADDR)
#endif
.endm

.macro USART_OUT sfr, reg
#if BACKGROUND_ENGINE
    OUT_SFR \sfr, \reg
#else
    std Y + (\sfr - UCSRA_ADDR), \reg
#endif
.endm

/* Skips the next instruction when the USART status bit is set. */
.macro USART_SKIP_IF_SET bit, scratch
#if BACKGROUND_ENGINE
    SKIP_IF_SET UCSRA_ADDR, \bit, \scratch
#else
    ldd \scratch, Y + 0
    sbrs \scratch, \bit
#endif
.endm

.macro IN_SFR reg, sfr
.if \sfr < 0x60
    in \reg, \sfr - 0x20
.else
    lds \reg, \sfr
.endif
.endm

.macro OUT_SFR sfr, reg
.if \sfr < 0x60
    out \sfr - 0x20, \reg
.else
    sts \sfr, \reg
.endif
.endm

/* Skips the next instruction when the bit is set (SKIP_IF_SET) or clear, through the
 * scratch register where the special register lies beyond the bit instructions' reach. */
.macro SKIP_IF_SET sfr, bit, scratch
.if \sfr < 0x40
    sbis \sfr - 0x20, \bit
.else
    IN_SFR \scratch, \sfr
    sbrs \scratch, \bit
.endif
.endm

.macro SKIP_IF_CLEAR sfr, bit, scratch
.if \sfr < 0x40
    sbic \sfr - 0x20, \bit
.else
    IN_SFR \scratch, \sfr
    sbrc \scratch, \bit
.endif
.endm

    .section .text
    .global boot_entry

/* The reset address (BOOTRST), and where a conversation whose host has gone silent starts
 * again: stack, zero register, an idle engine, the USART. */
boot_entry:
    clr r1
    ldi r24, lo8(RAMEND)
    OUT_SFR SPL_ADDR, r24
#if !defined(WDTCSR)
    /* The newer parts start with the stack at RAMEND, and it never leaves its last 256
     * bytes; the older ones start at 0. */
    ldi r24, hi8(RAMEND)
    OUT_SFR SPH_ADDR, r24
#endif
    clr PAGES
    clr NEXT
#if BOOT_WORDS >= 512
    clr BURST
#endif
#if defined(WDTCSR)
    /* After a watchdog reset these parts keep the watchdog running: stop it before the
     * pings outlast its period. */
    OUT_SFR MCUSR_ADDR, r1
    ldi r24, _BV(WDCE) | _BV(WDE)
    OUT_SFR WDTCSR_ADDR, r24
    OUT_SFR WDTCSR_ADDR, r1
#endif
#if !BACKGROUND_ENGINE
    ldi YL, lo8(UCSRA_ADDR)
    ldi YH, hi8(UCSRA_ADDR)
#endif
    /* U2X's bit is the first buffer's high byte: one load sets both. */
#if _BV(BL_U2X) != BUFFER_0_HIGH
#error "U2X does not stand for the first buffer"
#endif
    ldi r24, _BV(BL_U2X)
    USART_OUT UCSRA_ADDR, r24
    mov BUFFER, r24
    ldi r24, lo8(UBRR_VALUE)
    USART_OUT UBRRL_ADDR, r24
#if UBRR_VALUE > 0xFF
    ldi r24, hi8(UBRR_VALUE)
    USART_OUT UBRRH_ADDR, r24
#endif
    ldi r24, _BV(BL_RXEN) | _BV(BL_TXEN)
    USART_OUT UCSRB_ADDR, r24

    ldi PINGS, PING_COUNT
ping:
    ldi r24, CMD_AUTO_BAUD_PING
    rcall put
    rcall wait_interval
    brcs 1f
    cpi r24, CMD_AUTO_BAUD_PING
    breq conversation
1:  dec PINGS
    brne ping
    rjmp handover

conversation:
#if FLASHEND > 0xFFFF
    ldi r24, INFO_DEVICE
    rcall put
    ldi r24, INFO_PAGE
    rcall put
    ldi r24, INFO_BOOT
    rcall put
    ldi r24, INFO_FLASH
    rcall put
    ldi r24, INFO_EEPROM
    rcall put
#else
    ldi ZL, lo8(information)
    ldi ZH, hi8(information)
1:  lpm r24, Z+
    rcall put
    cpi ZL, lo8(information + 5)
    brne 1b
#endif

    /* The Flash, then the EEPROM (the select codes are neighbours). BLB01 programmed
     * (application protection modes 2 and 3) closes the application section to SPM until a
     * chip erase: every page would be taken and acknowledged without being written. BLB02
     * programmed (modes 3 and 4) keeps the loader from reading it back, to leave a page
     * that holds the record already or to verify. Either way the Flash is not asked for. */
    ldi ZL, 1
    clr ZH
    ldi r24, _BV(BLBSET) | _BV(SPMEN)
    OUT_SFR SPMCR_ADDR, r24
    lpm r24, Z
    ldi MEMORY, CMD_FLASH_SELECT
    sbrc r24, LOCK_BLB01_BIT
    sbrs r24, LOCK_BLB02_BIT
    inc MEMORY

/* Asks for one memory and takes its records until the end marker (or the refusal, which is
 * the same two bytes). */
transfer:
    ldi CRC_LOW, lo8(VERIFY_CRC_INITIAL)
    ldi CRC_HIGH, hi8(VERIFY_CRC_INITIAL)
    mov r24, MEMORY
    rcall put
    ldi r24, CMD_PROGRAMMING_REQUEST
    rcall put
record:
    rcall get_pair
#if BOOT_WORDS >= 512
    brne 1f
    rjmp transfer_end
1:
#else
    breq transfer_end
#endif
    /* The data, the 256 bytes of a page record or the one of a byte record, into the free
     * buffer, with their sum (a byte record's sum counts its address too). */
    mov XH, BUFFER
    clr XL
    mov SUM, HIGH
    add SUM, LOW
    sbrs MEMORY, 0
    clr SUM
    sbrc MEMORY, 0
    ser XL
1:  rcall get
    st X+, r24
    add SUM, r24
    tst XL
    brne 1b
    mov VALUE, r24
    rcall get
    cp r24, SUM
    brne repeat
    sbrc MEMORY, 0
    rjmp eeprom_write

    /* A page record aimed at the boot section or beyond the Flash is taken but not
     * written: asked for again it would come back the same, without end. */
#if BACKGROUND_ENGINE
    /* The engine takes the buffer once it is done with the last one. */
#if BOOT_WORDS >= 512
    mov VALUE, PAGES
#endif
    rcall drain
#endif
#if FIRST_BOOT_RECORD > 0xFF
    movw r24, LOW
    cpi r24, lo8(FIRST_BOOT_RECORD)
    ldi XL, hi8(FIRST_BOOT_RECORD)
    cpc r25, XL
#else
    mov r24, LOW
    cpi r24, FIRST_BOOT_RECORD
    cpc HIGH, r1
#endif
    brsh acknowledge
    mov SOURCE_HIGH, BUFFER
    clr SOURCE_LOW
    mov ZH, LOW
    clr ZL
#if FLASHEND > 0xFFFF
    OUT_SFR RAMPZ_ADDR, HIGH
#endif
    ldi PAGES, RECORD_PAGE_BYTES / SPM_PAGESIZE
#if BACKGROUND_ENGINE
    ldi XL, 1
    eor BUFFER, XL
    /* While SPM erases or writes a page of the NRWW section the CPU halts, and bytes that
     * arrived meanwhile would be lost: such a page is written before the answer. */
#if FLASHEND > 0xFFFF
    cpi r24, lo8(NRWW_FIRST_RECORD)
    ldi XL, hi8(NRWW_FIRST_RECORD)
    cpc r25, XL
#else
    cpi r24, NRWW_FIRST_RECORD
#endif
#if BOOT_WORDS >= 512
    brsh 1f
    /* When the last record was still being written as this one came in, the part binds:
     * the page is filled and compared at once, while the line is quiet, and its erase is
     * under way before the answer; the next record arrives while it is erased and
     * written. Otherwise the line binds, and the engine works while the next one arrives. */
    tst VALUE
    breq acknowledge
    inc BURST
    rcall background
    clr BURST
    rjmp acknowledge
1:
#else
    brlo acknowledge
#endif
#endif
    rcall drain
acknowledge:
    ldi r24, CMD_ACKNOWLEDGE
answer:
    rcall put
    rjmp record

/* Before a damaged record is asked for again: the rest of what the host sent is let pass
 * until the line has been quiet for a ping interval. A byte gained on the line, or the tail
 * of a record that a host sent after a pause long enough to restart the pings, would
 * otherwise stay in front of every copy sent again, and the copies would be read out of
 * step, damaged each time, without end. The host sends a record in one go and then waits
 * for the answer, so the quiet comes once its record is through. One repeat code serves
 * both kinds of record. */
repeat:
    rcall wait_interval
    brcc repeat
    ldi r24, CMD_REPEAT
    rjmp answer

/* A byte record within the EEPROM: written, and read back with its address into the CRC
 * once the write is done. Where the boot section has room, a byte the EEPROM holds
 * already is not written again. */
eeprom_write:
    mov r24, HIGH
    cpi r24, (E2END >> 8) + 1
    brsh acknowledge
    OUT_SFR EEARH_ADDR, HIGH
    OUT_SFR EEARL_ADDR, LOW
#if BOOT_WORDS >= 512
    sbi EECR_ADDR - 0x20, EERE
    IN_SFR r24, EEDR_ADDR
    cp r24, VALUE
    breq 2f
#endif
    OUT_SFR EEDR_ADDR, VALUE
    sbi EECR_ADDR - 0x20, BL_EEENABLE
    sbi EECR_ADDR - 0x20, BL_EEWRITE
1:  sbic EECR_ADDR - 0x20, BL_EEWRITE
    rjmp 1b
    sbi EECR_ADDR - 0x20, EERE
2:  rcall crc_address
    IN_SFR r24, EEDR_ADDR
    rcall crc_byte
    rjmp acknowledge

/* The end of a transfer: everything written, then the offer to verify. A host that echoes
 * the request has no use for the CRC; one that answers VERIFY_ACCEPT gets it. */
transfer_end:
#if BACKGROUND_ENGINE
    rcall drain
#endif
    ldi r24, CMD_VERIFY_OFFER
    rcall put
    ldi r24, CMD_VERIFY_REQUEST
    rcall put
    rcall get
    rcall get
    cpi r24, VERIFY_ACCEPT
    brne next_memory
    sbrc MEMORY, 0
    rjmp send_crc
    /* The Flash: the pages the host names, one at a time until the end marker, each
     * acknowledged before it is read (the next name may arrive meanwhile) and added to the
     * CRC with its number. */
prove:
    rcall get_pair
    breq send_crc
    ldi r24, CMD_ACKNOWLEDGE
    rcall put
    rcall crc_address
    mov ZH, LOW
    clr ZL
#if FLASHEND > 0xFFFF
    OUT_SFR RAMPZ_ADDR, HIGH
#endif
1:  FLASH_READ(r24)
    rcall crc_byte
    tst ZL
    brne 1b
    rjmp prove
send_crc:
    mov r24, CRC_HIGH
    rcall put
    mov r24, CRC_LOW
    rcall put
next_memory:
    inc MEMORY
    sbrc MEMORY, 0
    rjmp transfer

    /* The lock bits, written only when the second byte is the complement of the first: the
     * refusal FF FF writes nothing. Every EEPROM write has finished by now. */
    ldi r24, CMD_LOCK_BITS_REQUEST
    rcall put
    rcall get_first
    mov HIGH, r24
    rcall get
    eor r24, HIGH
    cpi r24, 0xFF
    brne handover
    mov r0, HIGH
    ldi r24, _BV(BLBSET) | _BV(SPMEN)
    rcall do_spm
1:  SKIP_IF_CLEAR SPMCR_ADDR, SPMEN, r24
    rjmp 1b

/* Hands over a part that looks freshly reset: last byte out, SPM and EEPROM done, USART as
 * at reset (the speed divider is left: an application that uses the USART sets it). */
handover:
    ldi r24, CMD_APPLICATION_RUNNING
    rcall put
    ldi r24, _BV(BL_TXC) | _BV(BL_U2X)
    USART_OUT UCSRA_ADDR, r24
1:  USART_SKIP_IF_SET BL_TXC, r24
    rjmp 1b
    ldi r24, _BV(BL_TXC)
    USART_OUT UCSRA_ADDR, r24
    USART_OUT UCSRB_ADDR, r1
#if FLASHEND > 0xFFFF
    OUT_SFR RAMPZ_ADDR, r1
#endif
#if FLASHEND > 0x1FFF
    jmp 0
#else
    /* The program counter of an 8 KB part wraps round: the first address after the Flash
     * is address 0. */
    rjmp application
#endif

/* A record's first two bytes into HIGH and LOW; Z set when they are the end marker. */
get_pair:
    rcall get_first
    mov HIGH, r24
    rcall get
    mov LOW, r24
    and r24, HIGH
    cpi r24, END_MARKER_BYTE
    ret

/* The first byte of a record or of the lock pair. The host may still echo a ping it picked
 * up after the one that opened the conversation; no record starts with 0x55 (pages stop at
 * 503, EEPROM addresses at 4095) and no lock byte is 0x55 (its two top bits are unused and
 * read 1), so such an echo is passed over. */
get_first:
    rcall get
    cpi r24, CMD_AUTO_BAUD_PING
    breq get_first
    ret

/* Inside the conversation the host answers at once; silence means it has gone: the pages
 * taken are finished, and the loader pings again. */
get:
    ldi r25, HOST_SILENCE_INTERVALS
1:  rcall wait_interval
    brcc 9f
    dec r25
    brne 1b
#if BACKGROUND_ENGINE
    rcall drain
#endif
    rjmp boot_entry

/* The next byte within a ping interval; carry set when none came. */
wait_interval:
    ldi WAIT_LOW, lo8(INTERVAL_POLLS)
    ldi WAIT_HIGH, hi8(INTERVAL_POLLS)
1:
#if BACKGROUND_ENGINE
    rcall background
#endif
    subi WAIT_LOW, 1
    sbci WAIT_HIGH, 0
    brcs 9f
    USART_SKIP_IF_SET BL_RXC, r24
    rjmp 1b
    USART_IN r24, UDR_ADDR
9:  ret

put:
    USART_SKIP_IF_SET BL_UDRE, r25
    rjmp put
    USART_OUT UDR_ADDR, r24
    ret

/* A record's page or address, high byte first, into the CRC. */
crc_address:
    mov r24, HIGH
    rcall crc_byte
    mov r24, LOW
/* CRC-16/CCITT (polynomial 0x1021, high bit first) of r24 into CRC_HIGH:CRC_LOW. Up to
 * 32 KB of Flash a bit at a time (80 cycles a byte); above, a byte at a time without a
 * table (20 cycles): x = high ^ byte, x ^= x >> 4, crc = crc << 8 ^ x << 12 ^ x << 5 ^ x. */
crc_byte:
#if FLASHEND < 0xFFFF
    eor CRC_HIGH, r24
    ldi r24, 8
1:  lsl CRC_LOW
    rol CRC_HIGH
    brcc 2f
    ldi r25, 0x21
    eor CRC_LOW, r25
    ldi r25, 0x10
    eor CRC_HIGH, r25
2:  dec r24
    brne 1b
    ret
#else
    eor r24, CRC_HIGH
    mov r25, r24
    swap r25
    andi r25, 0x0F
    eor r24, r25
    mov r25, r24
    swap r25
    andi r25, 0xF0
    mov CRC_HIGH, CRC_LOW
    eor CRC_HIGH, r25
    mov CRC_LOW, r25
    lsl CRC_LOW
    eor CRC_LOW, r24
    lsr r24
    lsr r24
    lsr r24
    eor CRC_HIGH, r24
    ret
#endif

/* Runs the engine until it has written every page it holds. */
drain:
    rcall background
    tst PAGES
    brne drain
    ret

/* One step of the SPM engine, if the part is free: a word of the SPM page from the buffer
 * into the page buffer, compared with the Flash; at the page's end an erase if it differs
 * (the page buffer, filled first, survives it), then the write; then the RWW section made
 * readable again, which also empties the page buffer of a page left as it was. */
background:
    tst PAGES
    breq 9f
    SKIP_IF_CLEAR SPMCR_ADDR, SPMEN, r24
9:  ret
    tst NEXT
    brne command
1:  ld r0, SOURCE+
    ld r1, SOURCE+
    ldi r24, _BV(SPMEN)
#if BOOT_WORDS >= 512
    OUT_SFR SPMCR_ADDR, r24
    spm
#else
    rcall do_spm
#endif
    ENGINE_READ(r24)
    cpse r24, r0
    set
    ENGINE_READ(r24)
    cpse r24, r1
    set
#if BOOT_WORDS >= 512
#if SPM_PAGESIZE != 256
#error "the whole-page fill counts on 256-byte SPM pages"
#endif
    tst ZL
    breq 2f
    tst BURST
    brne 1b
    clr r1
    ret
2:  clr r1
#else
    clr r1
#if SPM_PAGESIZE == 256
    tst ZL
#else
    mov r24, ZL
    andi r24, SPM_PAGESIZE - 1
#endif
    brne 9b
#endif
    /* Z back into the page just filled. */
    sbiw ZL, 1
    ldi NEXT, _BV(RWWSRE) | _BV(SPMEN)
    brtc command
    ldi NEXT, _BV(PGWRT) | _BV(SPMEN)
    ldi r24, _BV(PGERS) | _BV(SPMEN)
    rjmp do_spm
command:
    mov r24, NEXT
    rcall do_spm
    cpi NEXT, _BV(PGWRT) | _BV(SPMEN)
    ldi NEXT, _BV(RWWSRE) | _BV(SPMEN)
    breq 9b
    adiw ZL, 1
    clr NEXT
    clt
    dec PAGES
    ret

do_spm:
    OUT_SFR SPMCR_ADDR, r24
    spm
    ret

#if FLASHEND <= 0xFFFF
information:
    .byte INFO_DEVICE, INFO_PAGE, INFO_BOOT, INFO_FLASH, INFO_EEPROM
    .balign 2
#endif
