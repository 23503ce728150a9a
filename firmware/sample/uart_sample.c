/*
 * Sample application for a board with Corvexia's boot loader: says that it runs on its
 * USART, then waits for the reset text and lets the watchdog restart the part, so that the
 * boot loader runs again (the Reset button of Corvexia's window sends the text).
 *
 * The line of text holds none of the bytes a host that still listens for the boot loader
 * acts on: not its commands (U ( ) ? ~ - % & ^ @) and not its target information codes
 * (. / 0 to 4, A to F, L, M, Q to T, V, a to i, l to r), which would put another part and
 * other sizes in the window's Target Information. The host echoes the line; this
 * application pays the echo no heed.
 */
#include <avr/io.h>
#include <avr/wdt.h>
#include <stdint.h>

#if defined(UCSR0A)
#define APP_UCSRA UCSR0A
#define APP_UCSRB UCSR0B
#define APP_UCSRC UCSR0C
#define APP_UBRRL UBRR0L
#define APP_UDR UDR0
#define APP_FRAME (_BV(UCSZ01) | _BV(UCSZ00))
#define APP_RXC RXC0
#define APP_TXC TXC0
#define APP_UDRE UDRE0
#define APP_U2X U2X0
#define APP_RXEN RXEN0
#define APP_TXEN TXEN0
#else
#define APP_UCSRA UCSRA
#define APP_UCSRB UCSRB
#define APP_UCSRC UCSRC
#define APP_UBRRL UBRRL
#define APP_UDR UDR
/* UCSRC shares its address with UBRRH: URSEL selects it. */
#define APP_FRAME (_BV(URSEL) | _BV(UCSZ1) | _BV(UCSZ0))
#define APP_RXC RXC
#define APP_TXC TXC
#define APP_UDRE UDRE
#define APP_U2X U2X
#define APP_RXEN RXEN
#define APP_TXEN TXEN
#endif

static const char reset_text[] = "RESET";
static const char banner[] = "HI, OK\r\n";

static void put(char c)
{
    while (!(APP_UCSRA & _BV(APP_UDRE))) {
    }
    APP_UDR = (uint8_t)c;
}

int main(void)
{
    /* The usual set-up order of an application that owns the USART from reset. */
    APP_UBRRL = (uint8_t)((F_CPU + 4UL * BAUD) / (8UL * BAUD) - 1UL);
    APP_UCSRA = _BV(APP_U2X);
    APP_UCSRB = _BV(APP_RXEN) | _BV(APP_TXEN);
    APP_UCSRC = APP_FRAME;

    for (const char* c = banner; *c; ++c) {
        put(*c);
    }

    uint8_t matched = 0;
    for (;;) {
        if (!(APP_UCSRA & _BV(APP_RXC))) {
            continue;
        }
        char c = (char)APP_UDR;
        matched = c == reset_text[matched] ? matched + 1 : (c == reset_text[0]);
        if (reset_text[matched] == '\0') {
            while (!(APP_UCSRA & _BV(APP_TXC))) {
            }
            wdt_enable(WDTO_15MS);
            for (;;) {
            }
        }
    }
}
