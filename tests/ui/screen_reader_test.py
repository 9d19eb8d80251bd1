#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What a screen reader hears of a read made by keyboard alone, through AT-SPI as Orca hears
it: borvista-sim's window in a virtual X display with a window manager and a D-Bus session of
their own; F10, Right and Return to "Karte Lesen", each key sent when the event of the last
one has come; then the events the window sends. After a read the focus comes to the balance,
named by its caption and holding the amount; after a failure an alert holds the reason.
Exit 77 where Xvfb, openbox, D-Bus or pyatspi is missing.

Usage: screen_reader_test.py BORVISTA_SIM CARDS_DIR (Debian's own Python, where pyatspi is)"""

import os
import shutil
import subprocess
import sys

SKIP = 77
# How many events may pass before the one a case waits for: a bound on a count, not on time.
EVENT_BUDGET = 400
# A run that hears nothing at all ends here; a failure, never a pass, comes of it.
GIVE_UP_SECONDS = 60


def outer(argv):
    for tool in ("Xvfb", "openbox", "dbus-run-session"):
        if shutil.which(tool) is None:
            print(f"skip: {tool} is missing", file=sys.stderr)
            return SKIP
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        print("skip: python3-pyatspi is missing", file=sys.stderr)
        return SKIP
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as displayfd:
        display = displayfd.readline().strip()
    window_manager = None
    try:
        if not display:
            print("skip: Xvfb did not start", file=sys.stderr)
            return SKIP
        env = dict(os.environ, DISPLAY=":" + display, BORVISTA_A11Y_SESSION="1")
        # Without a window manager no window gets the keyboard's focus.
        window_manager = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        for gone in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                     "AT_SPI_BUS_ADDRESS"):
            env.pop(gone, None)
        return subprocess.run(["dbus-run-session", "--", sys.executable, __file__] + argv[1:],
                              env=env, timeout=GIVE_UP_SECONDS * 3).returncode
    finally:
        for process in (window_manager, xvfb):
            if process is not None:
                process.kill()
                process.wait()


class Case:
    """One read of `card` by keyboard, and the event that tells its result."""

    def __init__(self, card, wanted, describe):
        import pyatspi
        self.card, self.wanted, self.describe = card, wanted, describe
        # The key to send and the focus it waits for: the window's first grid once the window
        # is up, then the first item of "Datei" open, then "Karte Lesen" on the bar.
        self.keys = [(pyatspi.ROLE_TABLE, None, 0xFFC7),  # F10
                     (pyatspi.ROLE_MENU_ITEM, "Beenden", 0xFF53),  # Right
                     (pyatspi.ROLE_MENU_ITEM, "Karte Lesen", 0xFF0D)]  # Return
        self.events_after_keys = 0
        self.heard = False
        self.last_heard = []
        self.process = None

    def start(self, sim, cards):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
        self.process = subprocess.Popen([sim, os.path.join(cards, self.card + ".json")], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def end(self):
        self.process.kill()
        self.process.wait()


def name_and_text(accessible):
    text = ""
    try:
        text = accessible.queryText().getText(0, -1)
    except NotImplementedError:
        pass
    return accessible.name, text


def alert_text(accessible):
    """The texts of an alert and of everything in it, joined."""
    texts = [accessible.name]
    for child in accessible:
        if child is not None:
            texts.append(alert_text(child))
    return " ".join(t for t in texts if t)


def inner(argv):
    import pyatspi
    from gi.repository import GLib

    sim, cards = argv[1], argv[2]
    cases = [
        Case("typical", lambda e: e.type.startswith("object:state-changed:focused")
             and e.detail1 == 1 and name_and_text(e.source) == ("Guthaben", "12,34"),
             'the focus on "Guthaben" holding 12,34'),
        # The sentence itself is the window's (german_reason_test): here, that one is said.
        Case("no-card", lambda e: e.source.getRole() == pyatspi.ROLE_ALERT
             and "Karte" in alert_text(e.source) and len(alert_text(e.source)) > 40,
             "an alert with the reason"),
    ]
    kinds = ("object:state-changed:focused", "object:state-changed:showing", "window:create",
             "window:activate")
    failures = []
    for case in cases:
        def send_key(keysym):
            pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
            return False

        def on_event(event, case=case):
            if case.heard:
                return
            try:
                role = event.source.getRole()
                if case.keys:
                    focus_role, focus_name, keysym = case.keys[0]
                    if (event.type.startswith("object:state-changed:focused")
                            and event.detail1 == 1 and role == focus_role
                            and focus_name in (None, event.source.name)):
                        case.keys.pop(0)
                        GLib.idle_add(send_key, keysym)
                    return
                case.events_after_keys += 1
                case.last_heard = (case.last_heard +
                                   [f"{event.type} {role} {event.source.name!r}"])[-12:]
                if case.wanted(event):
                    case.heard = True
                    pyatspi.Registry.stop()
                elif case.events_after_keys > EVENT_BUDGET:
                    pyatspi.Registry.stop()
            except Exception as error:  # an object gone while it was asked about
                case.last_heard.append(f"({error})")

        def give_up():
            pyatspi.Registry.stop()
            return False

        pyatspi.Registry.registerEventListener(on_event, *kinds)
        case.start(sim, cards)
        timer = GLib.timeout_add_seconds(GIVE_UP_SECONDS, give_up)
        pyatspi.Registry.start()
        if case.heard:
            GLib.source_remove(timer)
        pyatspi.Registry.deregisterEventListener(on_event, *kinds)
        case.end()
        if case.heard:
            print(f"{case.card}: heard {case.describe}")
        else:
            failures.append(f"{case.card}: not heard: {case.describe}; keys left: "
                            f"{len(case.keys)}; last events: {case.last_heard}")
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(inner(sys.argv) if os.environ.get("BORVISTA_A11Y_SESSION") else outer(sys.argv))
