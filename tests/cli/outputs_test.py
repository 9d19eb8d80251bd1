#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The read's outputs as programs take them.

  outputs_test.py formats BORVISTA_SIM CARDS_DIR SCHEMA
      every sample card's JSON (and an error read's) validates against the installed schema
      and agrees with the window's own texts; both CSV dialects read back with Python's csv
      module, one row per transaction with the card's data.
  outputs_test.py locale BORVISTA BORVISTA_SIM CARDS_DIR
      every JSON output parses under a German locale (decimal comma). Exit 77: no German
      locale can be built here.
  outputs_test.py writes BORVISTA BORVISTA_SIM CARDS_DIR
      an output that cannot be written whole ends with exit status 1 and its reason: stdout
      onto /dev/full, closed (before anything is read), or past the file-size limit; the spreadsheet onto /dev/full; the PDF of a read (through a
      pseudo-terminal that borvista-sim plays the card on) onto /dev/full, past the limit or
      onto a full tmpfs of the test's own, leaving the file before it as it was and no other;
      a symbolic link in a sticky folder in place of the PDF's name is replaced, not followed.
  outputs_test.py xlsx BORVISTA_SIM CARDS_DIR
      every sample card's spreadsheet read back with openpyxl against its JSON: identifiers as
      text with every digit, amounts as numbers of the currency, dates as dates, every column
      as wide as its text. Exit 77: no openpyxl here.
  outputs_test.py libreoffice BORVISTA_SIM CARDS_DIR
      every sample card's csv-de opened by LibreOffice Calc with German settings (one headless
      run for all, converting to .xlsx, read back with openpyxl): the identifiers stay text
      with every digit, amounts and dates are numbers and dates. Exit 77: no soffice, openpyxl
      or German locale here.
"""
import csv
import io
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def run(args, env=None, status=None):
    done = subprocess.run(args, capture_output=True, env=env, timeout=60)
    if status is not None and done.returncode != status:
        fail(f"{' '.join(args)}: exit status {done.returncode}, not {status}")
    return done.stdout


def cents(text):
    """A window amount ("12,34", "0005,21", ",00") in cents."""
    whole, _, part = text.partition(",")
    return int(whole or "0") * 100 + int(part)


def window_date(iso):
    """2005-02-14T19:05:55 as the grid shows it: 14.02.2005/19:05:55."""
    date, _, time = iso.partition("T")
    y, m, d = date.split("-")
    return f"{d}.{m}.{y}/{time}"


def agrees(name, doc):
    """The typed card against the window's texts of the same read."""
    card, boxes = doc["card"], doc["display"]["boxes"]
    same = [
        (card["cardNumber"], boxes["txtCardNumber"]),
        (card["purseBankCode"], boxes["txtPurseBankCode"]),
        (card["shortBankCode"], boxes["txtShortBankCode"]),
        (card["purseAccount"], boxes["txtPurseAccount"]),
        (f"{card['currency']}/{card['currencyFactor']:02X}", boxes["txtCurrency"]),
        (f"{card['country']:04d}", boxes["txtCountryCode"]),
    ]
    if card["activated"]:
        y, m, d = card["activated"].split("-")
        same.append((f"{d}.{m}.{y[2:]}", boxes["txtActivated"]))
    if card["validUntil"]:
        y, m = card["validUntil"].split("-")
        same.append((f"{m}/{y[2:]}", boxes["txtValidUntil"]))
    # Every sample card counts in cents (factor 01): a box's amount is the integer's digits.
    for key, box in [("balance", "txtBalance"), ("maxBalance", "txtMaxBalance"),
                     ("maxTransaction", "txtMaxTransaction")]:
        same.append((card[key], cents(boxes[box])))
    for log, grid in [("loads", "grdLoadLog"), ("purchases", "grdPurchaseLog")]:
        rows = [row for row in doc["display"][grid] if any(row)]
        if len(rows) != len(card[log]):
            fail(f"{name}: {len(card[log])} {log}, {len(rows)} rows in {grid}")
        for entry, row in zip(card[log], rows):
            same += [(entry["number"], int(row[0], 16)), (entry["amount"], cents(row[2])),
                     (entry["total"], cents(row[3])), (window_date(entry["dateTime"]), row[4])]
            if log == "loads":
                same += [(entry["terminalId"], row[5]), (entry["terminalSequence"], int(row[6]))]
            else:
                same += [(entry["merchantCard"], row[5]), (entry["merchantSequence"], int(row[6], 16)),
                         (entry["sumSequence"], int(row[7], 16))]
    for typed, shown in same:
        if typed != shown:
            fail(f"{name}: typed {typed!r} but the window shows {shown!r}")


def check_csv(name, sim, card_file, doc):
    card = doc["card"]
    expected_rows = max(1, len(card["loads"]) + len(card["purchases"])) if card else 0
    for fmt, read in [("csv", lambda b: list(csv.DictReader(io.StringIO(b.decode("utf-8"), newline="")))),
                      ("csv-de", lambda b: list(csv.DictReader(
                          io.StringIO(b.decode("utf-8-sig"), newline=""), delimiter=";")))]:
        out = run([sim, card_file, "--read", "--format", fmt])
        if fmt == "csv-de" and not (out.startswith(b"\xef\xbb\xbf") and out.endswith(b"\r\n")):
            fail(f"{name} {fmt}: no byte-order mark or no CRLF")
        rows = read(out)
        if len(rows) != expected_rows:
            fail(f"{name} {fmt}: {len(rows)} rows, not {expected_rows}")
        point = "," if fmt == "csv-de" else "."
        if fmt == "csv-de":
            # The identifiers as a spreadsheet's text: ="0012345678".
            for row in rows:
                for key in ("cardNumber", "purseBankCode", "terminalId", "merchantCard"):
                    if row[key] and not (row[key].startswith('="') and row[key].endswith('"')):
                        fail(f"{name} {fmt}: {key} {row[key]!r} not written as text")
                    row[key] = row[key][2:-1] if row[key] else ""
        for row in rows:
            if row["cardNumber"] != card["cardNumber"] or row["purseBankCode"] != card["purseBankCode"]:
                fail(f"{name} {fmt}: row {row} lacks the card's data")
            balance = card["balance"]
            if row["balance"] != f"{balance // 100}{point}{balance % 100:02d}":
                fail(f"{name} {fmt}: balance {row['balance']!r} for {balance} cents")
        if card and card["purseBank"] and rows[0]["bankName"] != card["purseBank"]["name"]:
            fail(f"{name} {fmt}: bank {rows[0]['bankName']!r}")
        meaning = card["purseBankFromCode"] if card else None
        if meaning and (rows[0]["bankGroup"], rows[0]["bankRegion"]) != (meaning["group"], meaning["region"]):
            fail(f"{name} {fmt}: bank group and region {rows[0]['bankGroup']!r}, {rows[0]['bankRegion']!r}")


def check_banks_told(name, sim, card_file, doc):
    """The text names the bank beside each bank code, or says that the directory does not hold
    it and gives the group and the region of the code."""
    if not doc["ok"]:
        return
    text = run([sim, card_file, "--read"]).decode("utf-8")
    card = doc["card"]
    for caption, key in [("Börsen BLZ", "purseBank"), ("Kurz BLZ", "shortBank")]:
        code, bank, meaning = card[key + "Code"], card[key], card[key + "FromCode"]
        if bank:
            told = f"{bank['name']}, {bank['place']}"
        elif meaning:
            told = "nicht im Verzeichnis" + (f", Stand {card['bankDirectoryYear']}"
                                             if card["bankDirectoryYear"] else "")
            told += f"; Bankengruppe: {meaning['group']}"
            told += f"; Region: {meaning['region']}" if meaning["region"] else ""
        else:
            continue
        line = f"\n{caption:<17}{code}  ({told})\n"
        if line not in text:
            fail(f"{name}: the text lacks {line!r}: {text[:300]!r}")


def formats(sim, cards_dir, schema_path):
    from jsonschema import Draft202012Validator
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    for card_name in sorted(os.listdir(cards_dir)):
        name = card_name.removesuffix(".json")
        card_file = os.path.join(cards_dir, card_name)
        doc = json.loads(run([sim, card_file, "--read", "--format", "json"],
                             status=1 if name == "no-card" else 0))
        for error in validator.iter_errors(doc):
            fail(f"{name}: {error.json_path}: {error.message}")
        if doc["ok"]:
            agrees(name, doc)
        elif not doc["error"]:
            fail(f"{name}: the error read gives no reason")
        check_csv(name, sim, card_file, doc)
        check_banks_told(name, sim, card_file, doc)
        if name == "typical":
            if doc["card"]["purseBank"] != {"name": "Sparkasse Hannover", "place": "Hannover"}:
                fail(f"typical: 25050180 named {doc['card']['purseBank']}")
            text = run([sim, card_file, "--read"], status=0).decode("utf-8")
            if "\nBörsen BLZ       25050180  (Sparkasse Hannover, Hannover)\n" not in text:
                fail(f"typical: the text names no bank for 25050180: {text[:200]!r}")


def german_locale(directory):
    """A de_DE.UTF-8 locale built into `directory`; None where localedef cannot build it."""
    try:
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                        os.path.join(directory, "de_DE.UTF-8")], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    env = dict(os.environ, LOCPATH=directory, LANG="de_DE.UTF-8", LC_ALL="de_DE.UTF-8",
               QT_QPA_PLATFORM="offscreen")
    # Only a private socket path: never the machine's own pcscd.
    env["PCSCLITE_CSOCK_NAME"] = os.path.join(directory, "no-pcscd.comm")
    return env


def locale_run(borvista, sim, cards_dir):
    with tempfile.TemporaryDirectory() as directory:
        env = german_locale(directory)
        if env is None:
            print("SKIP: no German locale can be built here")
            return 77
        typical = os.path.join(cards_dir, "typical.json")
        outputs = {
            "--read --format json": run([sim, typical, "--read", "--format", "json"], env, 0),
            "--dump": run([sim, typical, "--do", "read", "--dump"], env, 0),
            "--time-startup": run([sim, typical, "--time-startup"], env, 0),
            "--list-readers --format json": run([borvista, "--list-readers", "--format", "json"], env, 0),
        }
        for name, out in outputs.items():
            try:
                json.loads(out)
            except ValueError as error:
                fail(f"{name} under de_DE.UTF-8 is no JSON ({error}): {out[:200]!r}")
    return 0


def limited(size):
    """Before exec: files no larger than `size` bytes (SIGXFSZ as the shell leaves it)."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


def expect_failed_write(name, done, reason):
    """Exit status 1 and `reason` as the last line of stderr."""
    last = done.stderr.decode("utf-8", "replace").strip().splitlines()[-1:]
    if done.returncode != 1 or last != [reason]:
        fail(f"{name}: status {done.returncode}, stderr {done.stderr[-300:]!r}, not 1 and {reason!r}")


def pdf_read(borvista, sim, card, output, env, wrapper=(), preexec=None):
    """borvista --read of `card` as a PDF into `output`, through a pty that the simulator plays
    the card on in real time."""
    player = subprocess.Popen([sim, card, "--serve-pty"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, env=env)
    try:
        device = player.stdout.readline().decode().strip()
        return subprocess.run([*wrapper, borvista, "--read", "--device", device, "--format", "pdf",
                               "--output", output], capture_output=True, env=env, timeout=60,
                              preexec_fn=preexec)
    finally:
        player.stdin.close()
        player.stdout.read()
        player.wait(timeout=60)


def writes(borvista, sim, cards_dir):
    typical = os.path.join(cards_dir, "typical.json")
    work = tempfile.mkdtemp()
    try:
        return writes_in(borvista, sim, typical, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def writes_in(borvista, sim, typical, work):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               PCSCLITE_CSOCK_NAME=os.path.join(work, "no-pcscd.comm"))
    full = "No space left on device"
    # Standard output: every format onto /dev/full; closed; a file past the size limit.
    with open("/dev/full", "wb") as device:
        for fmt in ["text", "json", "csv", "csv-de"]:
            done = subprocess.run([sim, typical, "--read", "--format", fmt], stdout=device,
                                  stderr=subprocess.PIPE, timeout=60)
            expect_failed_write(f"--read --format {fmt} > /dev/full", done,
                                f"borvista-sim: cannot write stdout: {full}")
        done = subprocess.run([borvista, "--list-readers", "--format", "json"], stdout=device,
                              stderr=subprocess.PIPE, env=env, timeout=60)
        expect_failed_write("--list-readers > /dev/full", done, f"borvista: cannot write stdout: {full}")
    done = subprocess.run(["/bin/sh", "-c", 'exec "$0" "$1" --read >&-', sim, typical],
                          stderr=subprocess.PIPE, timeout=60)
    expect_failed_write("--read with stdout closed", done,
                        "borvista-sim: cannot write stdout: Bad file descriptor")
    # borvista itself keeps stdout's number reserved (Qt would take it): told as closed before
    # anything is read or listed; a file is written as ever.
    closed = ["/bin/sh", "-c", 'exec "$@" >&-', "sh"]
    for args in [["--read", "--device", os.path.join(work, "no-such-device")], ["--list-readers"],
                 ["--version"]]:
        done = subprocess.run([*closed, borvista, *args], stderr=subprocess.PIPE, env=env,
                              timeout=60)
        if done.returncode != 1 or done.stderr != b"borvista: cannot write stdout: it is closed\n":
            fail(f"{args} with stdout closed: status {done.returncode}, stderr {done.stderr!r}")
    done = pdf_read(borvista, sim, typical, os.path.join(work, "closed.pdf"), env, wrapper=closed)
    if done.returncode != 0 or not open(os.path.join(work, "closed.pdf"), "rb").read(5) == b"%PDF-":
        fail(f"pdf with stdout closed: status {done.returncode}, stderr {done.stderr!r}")
    with open(os.path.join(work, "out.txt"), "wb") as out:
        done = subprocess.run([sim, typical, "--read"], stdout=out, stderr=subprocess.PIPE,
                              timeout=60, preexec_fn=limited(512))
    expect_failed_write("--read past the file-size limit", done,
                        "borvista-sim: cannot write stdout: File too large")

    done = subprocess.run([sim, typical, "--read", "--format", "xlsx", "--output", "/dev/full"],
                          capture_output=True, timeout=60)
    expect_failed_write("xlsx onto /dev/full", done, f"borvista-sim: cannot write /dev/full: {full}")

    # The PDF: onto /dev/full; past the limit over a PDF from before.
    done = pdf_read(borvista, sim, typical, "/dev/full", env)
    expect_failed_write("pdf onto /dev/full", done, f"borvista: cannot write /dev/full: {full}")
    folder = os.path.join(work, "limit")
    os.mkdir(folder)
    karte = os.path.join(folder, "karte.pdf")
    with open(karte, "w", encoding="ascii") as before:
        before.write("the read before")
    done = pdf_read(borvista, sim, typical, karte, env, preexec=limited(16 * 1024))
    expect_failed_write("pdf past the limit", done, f"borvista: cannot write {karte}: File too large")
    if os.listdir(folder) != ["karte.pdf"] or open(karte, encoding="ascii").read() != "the read before":
        fail(f"pdf past the limit left {os.listdir(folder)}")

    # Onto a full file system: a tmpfs of 64 KiB, mostly filled, in a mount namespace of its own;
    # the script prints the PDF's status and what the folder then holds.
    folder = os.path.join(work, "tmpfs")
    os.mkdir(folder)
    script = ('mount -t tmpfs -o size=64k borvista-test "$0" || exit 77; '
              'echo "the read before" >"$0/karte.pdf"; head -c 61440 /dev/zero >"$0/fill"; '
              'shift; "$@"; echo "status $?"; ls -A "$0"; cat "$0/karte.pdf"')
    done = pdf_read(borvista, sim, typical, os.path.join(folder, "karte.pdf"), env,
                    wrapper=["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                             folder, "--"])
    if done.returncode == 77 or (done.returncode != 0 and b"unshare" in done.stderr):
        print(f"SKIP: no tmpfs of its own here (needs root): {done.stderr[-200:]!r}")
    else:
        lines = done.stdout.decode().splitlines()
        reason = f"borvista: cannot write {folder}/karte.pdf: {full}"
        if lines != ["status 1", "fill", "karte.pdf", "the read before"] or \
                not done.stderr.decode().strip().endswith(reason):
            fail(f"pdf onto a full tmpfs: {lines}, stderr {done.stderr[-300:]!r}")

    # A link in a sticky folder, put there by someone else, to a file of the user's.
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    victim = os.path.join(work, "victim")
    with open(victim, "w", encoding="ascii") as target:
        target.write("the user's own file")
    link = os.path.join(shared, "karte.pdf")
    os.symlink(victim, link)
    if os.geteuid() == 0:
        os.lchown(link, 65534, 65534)
    done = pdf_read(borvista, sim, typical, link, env)
    if done.returncode != 0:
        fail(f"pdf onto a link: status {done.returncode}, stderr {done.stderr[-300:]!r}")
    if open(victim, encoding="ascii").read() != "the user's own file":
        fail("pdf onto a link wrote into the file it points at")
    if os.path.islink(link) or not open(link, "rb").read().startswith(b"%PDF-"):
        fail("pdf onto a link: the link is not replaced by the PDF")
    return 0


def sample_reads(sim, cards_dir):
    """(name, card file, JSON document) of every sample card."""
    for card_name in sorted(os.listdir(cards_dir)):
        card_file = os.path.join(cards_dir, card_name)
        yield card_name.removesuffix(".json"), card_file, json.loads(
            run([sim, card_file, "--read", "--format", "json"]))


def as_datetime(iso):
    import datetime
    return datetime.datetime.fromisoformat(iso) if iso else None


def same_cell(where, cell, expected, kind):
    """`cell` holds `expected` as `kind`: "text", "amount" (cents), "number" or "date"."""
    value = cell.value
    if expected is None or expected == "":
        if value not in (None, ""):
            fail(f"{where}: {value!r} where nothing is known")
        return
    if kind == "text":
        good = isinstance(value, str) and value == expected
    elif kind == "amount":
        good = isinstance(value, (int, float)) and round(value * 100) == expected and \
            "0.00" in cell.number_format
    elif kind == "number":
        good = isinstance(value, (int, float)) and value == expected
    else:
        good = hasattr(value, "year") and value == expected
    if not good:
        fail(f"{where}: {value!r} ({type(value).__name__}, {cell.number_format!r}) "
             f"is not the {kind} {expected!r}")


# The window's own headings of the log sheets, its spelling kept.
LOG_HEADINGS = {
    "Ladevorgänge": ["Nr.", "Typ", "Betrag", "Gesamt", "Datum/Zeit", "Termilal ID",
                     "Terminal Sequenz"],
    "Zahlungen": ["Nr.", "Typ", "Betrag", "Gesamt", "Datum/Zeit", "Händlerkarte", "Seq.Nr.",
                  "Sum.Seq."],
}


def load_columns(card):
    """Per log sheet: its rows' expected cells, (JSON key, kind) per column."""
    common = [("number", "number"), ("kind", None), ("amount", "amount"), ("total", "amount"),
              ("dateTime", "date")]
    return {
        "Ladevorgänge": ("loads", common + [("terminalId", "text"), ("terminalSequence", "number")]),
        "Zahlungen": ("purchases", common + [("merchantCard", "text"), ("merchantSequence", "number"),
                                             ("sumSequence", "number")]),
    }


def check_widths(name, sheet):
    """Every column at least as wide as its longest text or number."""
    from openpyxl.utils import get_column_letter
    for column in sheet.iter_cols():
        longest = 0
        for cell in column:
            if isinstance(cell.value, str):
                longest = max(longest, len(cell.value))
            elif isinstance(cell.value, (int, float)):
                longest = max(longest, len(f"{cell.value:,.2f}"))
            elif cell.value is not None:
                longest = max(longest, 19)  # dd.mm.yyyy hh:mm:ss
        letter = get_column_letter(column[0].column)
        width = sheet.column_dimensions[letter].width
        if width < longest:
            fail(f"{name} {sheet.title}: column {letter} {width} wide for {longest} characters")


def xlsx_run(sim, cards_dir):
    try:
        import openpyxl
    except ImportError:
        print("SKIP: no openpyxl here (python3-openpyxl)")
        return 77
    with tempfile.TemporaryDirectory() as directory:
        for name, card_file, doc in sample_reads(sim, cards_dir):
            path = os.path.join(directory, name + ".xlsx")
            run([sim, card_file, "--read", "--format", "xlsx", "--output", path],
                status=0 if doc["ok"] else 1)
            book = openpyxl.load_workbook(path)
            if book.sheetnames != ["Karte", "Ladevorgänge", "Zahlungen"]:
                fail(f"{name}: sheets {book.sheetnames}")
                continue
            rows = {row[0].value: row[1] for row in book["Karte"].iter_rows(min_row=2)}
            card = doc["card"]
            if not doc["ok"]:
                if rows.get("Grund").value != doc["error"]:
                    fail(f"{name}: the reason {rows.get('Grund').value!r}")
                continue
            for caption, key, kind in [
                    ("Kartennummer", "cardNumber", "text"), ("Börsen BLZ", "purseBankCode", "text"),
                    ("Kurz BLZ", "shortBankCode", "text"), ("Börsenkonto", "purseAccount", "text"),
                    ("Guthaben", "balance", "amount"), ("Max.Guthaben", "maxBalance", "amount"),
                    ("Max.Transaktion", "maxTransaction", "amount")]:
                same_cell(f"{name} {caption}", rows[caption], card[key], kind)
            if card["currency"] and f'"{card["currency"]}"' not in rows["Guthaben"].number_format:
                fail(f"{name}: the balance's format {rows['Guthaben'].number_format!r} names no currency")
            same_cell(f"{name} Karte Aktiviert", rows["Karte Aktiviert"],
                      as_datetime(card["activated"]), "date")
            same_cell(f"{name} Gültig bis", rows["Gültig bis"],
                      as_datetime(card["validUntil"] + "-01" if card["validUntil"] else None), "date")
            # The JSON and the spreadsheet come from two reads, seconds apart.
            read_at, json_read_at = rows["Gelesen am"].value, as_datetime(doc["readAt"][:19])
            if not hasattr(read_at, "year") or abs((read_at - json_read_at).total_seconds()) > 60:
                fail(f"{name} Gelesen am: {read_at!r} is not the date of the read, {json_read_at}")
            bank, meaning = card["purseBank"], card["purseBankFromCode"]
            shown = {caption: cell.value for caption, cell in rows.items()
                     if caption.endswith(" der Börsen BLZ")}
            expected = {}
            if bank or meaning:
                expected["Bank der Börsen BLZ"] = f"{bank['name']}, {bank['place']}" if bank else \
                    "nicht im Verzeichnis" + (f", Stand {card['bankDirectoryYear']}"
                                              if card["bankDirectoryYear"] else "")
            if meaning and not bank:
                expected["Bankengruppe der Börsen BLZ"] = meaning["group"]
                if meaning["region"]:
                    expected["Region der Börsen BLZ"] = meaning["region"]
            if shown != expected:
                fail(f"{name}: the purse bank {shown} for {expected}")
            for sheet_name, (log, columns) in load_columns(card).items():
                sheet = book[sheet_name]
                heading = [c.value for c in next(sheet.iter_rows(max_row=1))]
                if heading != LOG_HEADINGS[sheet_name]:
                    fail(f"{name} {sheet_name}: the heading {heading}")
                lines = list(sheet.iter_rows(min_row=2))
                if len(lines) != len(card[log]):
                    fail(f"{name} {sheet_name}: {len(lines)} rows for {len(card[log])} entries")
                for entry, line in zip(card[log], lines):
                    for cell, (key, kind) in zip(line, columns):
                        if kind:
                            expected = as_datetime(entry[key]) if kind == "date" else entry[key]
                            same_cell(f"{name} {sheet_name} {cell.coordinate}", cell, expected, kind)
            for sheet in book.worksheets:
                check_widths(name, sheet)
    return 0


def libreoffice_run(sim, cards_dir):
    try:
        import openpyxl
    except ImportError:
        print("SKIP: no openpyxl here (python3-openpyxl)")
        return 77
    soffice = shutil.which("soffice")
    if not soffice:
        print("SKIP: no LibreOffice here (libreoffice-calc-nogui)")
        return 77
    with tempfile.TemporaryDirectory() as directory:
        env = german_locale(directory)
        if env is None:
            print("SKIP: no German locale can be built here")
            return 77
        docs, files = {}, []
        for name, card_file, doc in sample_reads(sim, cards_dir):
            if not doc["ok"]:
                continue
            docs[name] = doc
            files.append(os.path.join(directory, name + ".csv"))
            with open(files[-1], "wb") as f:
                f.write(run([sim, card_file, "--read", "--format", "csv-de"]))
        # As a double-click opens it under German settings: semicolon, double quote, UTF-8, from
        # line 1, German; quoted fields not taken as text, special numbers (dates) detected.
        out = os.path.join(directory, "out")
        done = subprocess.run(
            [soffice, "--headless", "-env:UserInstallation=file://" + os.path.join(directory, "profile"),
             "--infilter=CSV:59,34,76,1,,1031,false,true", "--convert-to", "xlsx", "--outdir", out]
            + files, capture_output=True, env=env, timeout=240)
        for name, doc in docs.items():
            path = os.path.join(out, name + ".xlsx")
            if not os.path.exists(path):
                fail(f"{name}: LibreOffice made nothing ({done.returncode}, {done.stderr[-300:]!r})")
                continue
            sheet = openpyxl.load_workbook(path, data_only=True).active
            lines = list(sheet.iter_rows(values_only=False))
            heading = [c.value for c in lines[0]]
            card = doc["card"]
            entries = [("purchases", e) for e in card["purchases"]] + [("loads", e) for e in card["loads"]]
            if len(lines) - 1 != max(1, len(entries)):
                fail(f"{name}: {len(lines) - 1} rows in LibreOffice for {len(entries)} entries")
            for line, (log, entry) in zip(lines[1:], entries or [(None, {})]):
                cell = dict(zip(heading, line))
                where = f"{name} row {line[0].row}"
                same_cell(where + " cardNumber", cell["cardNumber"], card["cardNumber"], "text")
                same_cell(where + " purseBankCode", cell["purseBankCode"], card["purseBankCode"], "text")
                if not entry:
                    continue
                same_cell(where + " terminalId", cell["terminalId"], entry.get("terminalId"), "text")
                same_cell(where + " merchantCard", cell["merchantCard"], entry.get("merchantCard"), "text")
                for key in ("amount", "total"):
                    if entry[key] is not None and (not isinstance(cell[key].value, (int, float))
                                                   or round(cell[key].value * 100) != entry[key]):
                        fail(f"{where} {key}: {cell[key].value!r} for {entry[key]} cents")
                same_cell(where + " dateTime", cell["dateTime"], as_datetime(entry["dateTime"]), "date")
    return 0


def main():
    mode = sys.argv[1]
    status = {"formats": formats, "locale": locale_run, "xlsx": xlsx_run,
              "libreoffice": libreoffice_run, "writes": writes}[mode](*sys.argv[2:])
    if status == 77:
        return 77
    print("FAIL" if failures else "PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
