#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Programs no one here wrote read the sample cards from borvista-vicc in the private PC/SC
stack (tests/pcsc/stack.sh), and what they print equals borvista --read of the same card.

  peer_clients.py geldkarte|scdaemon BORVISTA STACK_SH CARDS_DIR

geldkarte (libchipcard-tools): balance, both limits, the purchase log's counters, merchant
cards and amounts. scdaemon (GnuPG): card number, bank code, dates, country, currency,
balance, both limits, the chip's identity and operating-system version, on the cards with the
newer purse (the only one it selects). Each is pointed at the private pcscd alone:
PCSCLITE_CSOCK_NAME, a private HOME or GNUPGHOME, and scdaemon without its own USB driver.
Exit status 77 (skipped) where the peer or the stack is missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from decimal import Decimal

SKIP = 77
READER = "Virtual PCD 00 00"
PEERS = {
    "geldkarte": (shutil.which("geldkarte"), ["typical", "full-logs", "newer", "purchases-12",
                                              "purchases-40", "empty-logs"]),
    "scdaemon": ("/usr/lib/gnupg/scdaemon", ["newer", "chaining", "purchases-40"]),
}


def amount(text):
    """A window amount ("0005,21", "12,34") as a number."""
    return Decimal(text.replace(",", "."))


def window_strings(record):
    """The boxes and the purchase rows as the window shows them."""
    shown = record.get("display", record)
    rows = [row for row in shown["grdPurchaseLog"] if any(row)]
    return shown["boxes"], rows


def geldkarte(program, env):
    """What libchipcard's tool prints: balance, limits, purchase rows."""
    def run(command):
        result = subprocess.run([program, command], env=env, capture_output=True, text=True,
                                timeout=30, check=False)
        return result.stdout

    def money(command, words):
        found = re.search(words + r" +([0-9.]+) ", run(command))
        return Decimal(found.group(1)) if found else None

    rows = []
    for line in run("blogs").splitlines():
        fields = line.split()
        if len(fields) == 9 and fields[0].isdigit():
            rows.append({"seq": int(fields[1]), "merchant": fields[6],
                         "value": Decimal(fields[7]), "loaded": Decimal(fields[8])})
    return {"balance": money("loaded", "Card is loaded with"),
            "maxBalance": money("maxload", "Card can be loaded with"),
            "maxTransaction": money("maxxfer", "Card can transfer up to"),
            "purchases": rows}


def geldkarte_expected(boxes, rows):
    return {"balance": amount(boxes["txtBalance"]),
            "maxBalance": amount(boxes["txtMaxBalance"]),
            "maxTransaction": amount(boxes["txtMaxTransaction"]),
            "purchases": [{"seq": int(row[0], 16), "merchant": row[5],
                           "value": amount(row[2]), "loaded": amount(row[3])} for row in rows]}


def scdaemon(program, env, home):
    """GnuPG's status lines for the geldkarte application, as a dict."""
    with open(os.path.join(home, "scdaemon.conf"), "w", encoding="ascii") as conf:
        conf.write(f"disable-ccid\npcsc-shared\nreader-port {READER}\n")
    result = subprocess.run([program, "--server", "--homedir", home],
                            input="SERIALNO geldkarte\nLEARN --force\nBYE\n", env=env,
                            capture_output=True, text=True, timeout=30, check=False)
    status = {}
    for line in result.stdout.splitlines():
        if line.startswith("S X-"):
            key, _, value = line[2:].partition(" ")
            status[key] = value
    return {"cardNumber": int(status["X-CARDNO"]) if "X-CARDNO" in status else None,
            "shortBankCode": status.get("X-KBLZ", "").replace("-", ""),
            # GnuPG writes "20" before every year (1990s cards too): the year's last digits.
            "validUntil": status.get("X-EXPIRES", "")[2:],
            "activated": status.get("X-VALIDFROM", "")[2:],
            "country": int(status["X-COUNTRY"]) if "X-COUNTRY" in status else None,
            "currency": status.get("X-CURRENCY"),
            "balance": Decimal(status["X-BALANCE"]) if "X-BALANCE" in status else None,
            "maxBalance": Decimal(status["X-MAXAMOUNT"]) if "X-MAXAMOUNT" in status else None,
            "maxTransaction":
                Decimal(status["X-MAXAMOUNT1"]) if "X-MAXAMOUNT1" in status else None,
            "chipId": status.get("X-ZKACHIPID"),
            "osVersion": status.get("X-OSVERSION")}


def scdaemon_expected(boxes, _rows, card):
    until_month, until_year = boxes["txtValidUntil"].split("/")
    day, month, year = boxes["txtActivated"].split(".")
    return {"cardNumber": int(boxes["txtCardNumber"]),
            "shortBankCode": boxes["txtShortBankCode"],
            "validUntil": f"{until_year}-{until_month}",
            "activated": f"{year}-{month}-{day}",
            "country": int(boxes["txtCountryCode"]),
            "currency": boxes["txtCurrency"].split("/")[0],
            "balance": amount(boxes["txtBalance"]),
            "maxBalance": amount(boxes["txtMaxBalance"]),
            "maxTransaction": amount(boxes["txtMaxTransaction"]),
            # Not among the window's boxes: the typed card's, shown as scdaemon shows them.
            "chipId": f"0x{card['chipId']:02X}" if card["chipId"] is not None else None,
            "osVersion": f"0x{card['osVersion']:02X}" if card["osVersion"] is not None else None}


def main():
    peer, borvista, stack, cards = sys.argv[1:5]
    program, samples = PEERS[peer]
    if not program or not os.access(program, os.X_OK):
        print(f"SKIP: {peer} is not installed (scripts/setup.sh installs it)")
        return SKIP
    work = tempfile.mkdtemp()
    try:
        started = subprocess.run([stack, "start", work], check=False)
        if started.returncode != 0:
            return started.returncode
        env = dict(os.environ)
        with open(os.path.join(work, "env"), encoding="ascii") as exports:
            for line in exports:
                key, _, value = line.removeprefix("export ").strip().partition("=")
                env[key] = value
        home = os.path.join(work, "home")
        os.mkdir(home, 0o700)
        env["HOME"] = env["GNUPGHOME"] = home
        failures = 0
        for card in samples:
            subprocess.run([stack, "card", work, os.path.join(cards, card + ".json")], check=True)
            read = subprocess.run([borvista, "--read", "--reader", READER, "--format", "json"],
                                  env=env, capture_output=True, text=True, timeout=30,
                                  check=True)
            doc = json.loads(read.stdout)
            boxes, rows = window_strings(doc)
            if peer == "geldkarte":
                shown, expected = geldkarte(program, env), geldkarte_expected(boxes, rows)
            else:
                shown = scdaemon(program, env, home)
                expected = scdaemon_expected(boxes, rows, doc["card"])
            for key in expected:
                if shown[key] != expected[key]:
                    print(f"FAIL: {card}: {peer} shows {key} {shown[key]}, "
                          f"borvista {expected[key]}")
                    failures += 1
        if failures == 0:
            print("PASS")
        return 1 if failures else 0
    finally:
        subprocess.run([stack, "stop", work], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
