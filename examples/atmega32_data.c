/*
 * Sample firmware for an ATmega32: walks a light pattern over PORTB.
 *
 * The pattern and the banner are initialised data: the start-up code copies them from the
 * Flash, where they follow the code, into RAM. So the Flash file holds the code and then the
 * data, and the data's records start where the code ends, off the 16-byte grid; with more than
 * 256 bytes of data one of them crosses a 256-byte page boundary. The step time and a serial
 * number live in EEPROM, so the build also gives an EEPROM file.
 */
#define F_CPU 8000000UL

#include <avr/eeprom.h>
#include <avr/io.h>
#include <stdint.h>
#include <util/delay.h>

#define STEP(n) (uint8_t)(1u << ((n) % 8u) | ((n) * 37u + 11u) >> 8)
#define STEP4(n) STEP(n), STEP((n) + 1), STEP((n) + 2), STEP((n) + 3)
#define STEP16(n) STEP4(n), STEP4((n) + 4), STEP4((n) + 8), STEP4((n) + 12)
#define STEP64(n) STEP16(n), STEP16((n) + 16), STEP16((n) + 32), STEP16((n) + 48)

uint8_t pattern[320] = {STEP64(0), STEP64(64), STEP64(128), STEP64(192), STEP64(256)};
char banner[] = "Corvexia sample firmware, ATmega32\r\n";

uint8_t EEMEM stepMilliseconds = 40;
char EEMEM serialNumber[16] = "CVX-0032-0001";
uint16_t EEMEM startCount = 0;

int main(void)
{
    DDRB = 0xFF;
    eeprom_update_word(&startCount, eeprom_read_word(&startCount) + 1);
    uint8_t step = eeprom_read_byte(&stepMilliseconds);
    for (;;) {
        for (uint16_t i = 0; i < sizeof pattern; ++i) {
            PORTB = pattern[i] ^ (uint8_t)banner[i % (sizeof banner - 1)];
            for (uint8_t ms = 0; ms < step; ++ms) _delay_ms(1);
        }
    }
}
