#!/usr/bin/python3
"""The message list as a screen reader reads it: the real window on an X server of its
own, its lines read through the accessibility bus (AT-SPI) and nothing else.

    message_list_atspi.py CORVEXIA TEST_DATA

Run inside a D-Bus session of its own (dbus-run-session), which starts the bus. The test
plays the target on a pseudo-terminal: the window reads a bad Flash file at start, answers
pings, and reports the line lost when the terminal goes. Every line must be an item of
the list named "Message", in order, with its text, and the last one selected.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

PINGS = 150


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition, seconds=20.0, fatal=True):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    if fatal:
        fail("timed out waiting for " + what)
    return None


def read_byte(fd, seconds):
    import select
    ready, _, _ = select.select([fd], [], [], seconds)
    return os.read(fd, 1) if ready else b""


def find(node, role, name, depth=0):
    if depth > 12:
        return None
    try:
        if node.get_role() == role and node.get_name() == name:
            return node
        for index in range(node.get_child_count()):
            found = find(node.get_child_at_index(index), role, name, depth + 1)
            if found:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


def application(name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_name() == name:
            return app
    return None


def lines_of(listed):
    items = []
    for index in range(listed.get_child_count()):
        item = listed.get_child_at_index(index)
        states = item.get_state_set()
        items.append((item.get_role(), item.get_name(), states.contains(Atspi.StateType.SELECTED)))
    return items


def main():
    executable, data = sys.argv[1], os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="corvexia-atspi-")
    os.chmod(work, 0o700)
    xvfb = program = None
    try:
        copy = os.path.join(work, "corvexia")
        shutil.copy(executable, copy)
        master, terminal = os.openpty()
        tty.setraw(terminal)
        port = os.ttyname(terminal)
        with open(os.path.join(work, "corvexia.INI"), "w") as settings:
            settings.write("[Comm]\nPort=%s\n[File]\nFlash Dir=%s/flash_bad_third_line.hex\n" % (port, data))

        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        display = os.read(read_end, 16).decode().strip()
        environment = dict(os.environ, DISPLAY=":" + display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=work,
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        program = subprocess.Popen([copy, "--new-window"], env=environment, cwd=work,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        expected = ["Open Flash Hex File", "Error in HEX File Line #3"]

        def answered():
            os.write(master, b"\x55")
            return read_byte(master, 0.2) == b"\x55"

        wait_for("the first ping's echo", answered)
        expected.append("Auto BaudRate PING!!!")
        # Echoes of pings still on their way are lines too.
        while read_byte(master, 0.3) == b"\x55":
            expected.append("Auto BaudRate PING!!!")
        for _ in range(PINGS):
            os.write(master, b"\x55")
            if read_byte(master, 2.0) != b"\x55":
                fail("a ping got no echo")
            expected.append("Auto BaudRate PING!!!")
        # The line goes: the window tells it in the list.
        os.close(master)
        os.close(terminal)
        lost = "Port %s lost: " % port

        app = wait_for("the window on the accessibility bus", lambda: application("corvexia"))
        listed = wait_for("the list named Message", lambda: find(app, Atspi.Role.LIST, "Message"))
        if not wait_for("the lost port's line", lambda: listed.get_child_count() == len(expected) + 1, fatal=False):
            fail("the list has %d lines, not %d: %r" % (listed.get_child_count(), len(expected) + 1,
                                                       [name for _, name, _ in lines_of(listed)][:5]))
        items = lines_of(listed)

        for index, (role, name, selected) in enumerate(items):
            if role != Atspi.Role.LIST_ITEM:
                fail("line %d is a %s, not a list item" % (index + 1, Atspi.role_get_name(role)))
            wanted = expected[index] if index < len(expected) else None
            if wanted is not None and name != wanted:
                fail("line %d reads %r, not %r" % (index + 1, name, wanted))
            if wanted is None and not name.startswith(lost):
                fail("the last line reads %r, not %r..." % (name, lost))
            if selected != (index == len(items) - 1):
                fail("line %d is %sselected" % (index + 1, "" if selected else "not "))
        print("message list: %d lines read through AT-SPI, each in order, the last one selected" % len(items))
    finally:
        if program is not None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(20)
            except subprocess.TimeoutExpired:
                program.kill()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
