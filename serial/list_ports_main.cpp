// corvexia-ports: lists the serial ports the system knows and whether each can be had
// now, the way the window's port box is filled (without opening any). A check of a
// Windows machine's ports without the window.
#include <cstdio>

#include "serial/port_list.h"
#include "serial/serial_port.h"

int main() {
    for (const std::string& name : corvexia::systemPortNames()) {
        const bool available = corvexia::checkPortWithoutOpening(name) == 0;
        std::printf("%s\t%s\n", name.c_str(), available ? "available" : "in use or absent");
    }
    return 0;
}
