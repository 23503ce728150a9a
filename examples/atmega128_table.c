/*
 * Sample firmware for an ATmega128 whose image is larger than 64 KB: three 24 KB tables in
 * program memory, summed with far reads and the sum shown on PORTA. The Flash file therefore
 * needs extended segment address records (type 02) above the first 64 KB.
 */
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>

/* Every byte of a table differs from its neighbours and every 256-byte page from the next,
 * so a page written at the wrong address shows. */
#define V(n) (uint8_t)((n) * 73UL + ((n) >> 8) * 29UL + ((n) >> 16))
#define V4(n) V(n), V((n) + 1), V((n) + 2), V((n) + 3)
#define V16(n) V4(n), V4((n) + 4), V4((n) + 8), V4((n) + 12)
#define V64(n) V16(n), V16((n) + 16), V16((n) + 32), V16((n) + 48)
#define V256(n) V64(n), V64((n) + 64), V64((n) + 128), V64((n) + 192)
#define V1K(n) V256(n), V256((n) + 256), V256((n) + 512), V256((n) + 768)
#define V4K(n) V1K(n), V1K((n) + 1024UL), V1K((n) + 2048UL), V1K((n) + 3072UL)
#define V8K(n) V4K(n), V4K((n) + 4096UL)
#define V24K(n) V8K(n), V8K((n) + 8192UL), V8K((n) + 16384UL)

#define TABLE_BYTES 24576U

const uint8_t table0[TABLE_BYTES] PROGMEM = {V24K(0UL)};
const uint8_t table1[TABLE_BYTES] PROGMEM = {V24K(24576UL)};
const uint8_t table2[TABLE_BYTES] PROGMEM = {V24K(49152UL)};

static uint8_t sumTable(uint_farptr_t table)
{
    uint8_t sum = 0;
    for (uint16_t i = 0; i < TABLE_BYTES; ++i) sum += pgm_read_byte_far(table + i);
    return sum;
}

int main(void)
{
    DDRA = 0xFF;
    for (;;) {
        PORTA = sumTable(pgm_get_far_address(table0));
        PORTA = sumTable(pgm_get_far_address(table1));
        PORTA = sumTable(pgm_get_far_address(table2));
    }
}
