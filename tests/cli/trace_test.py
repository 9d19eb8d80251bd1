#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A read's trace (borvista --read --trace) replays to the same output (borvista-sim TRACE
--read), the masked fields aside, and holds none of the card holder's digits.

  trace_test.py serial BORVISTA BORVISTA_SIM CARDS_DIR
      each sample card read through a pty that borvista-sim plays in real time; a spoilt line
      and a card without applications likewise, a card that stalls on the virtual clock; a
      trace the program no longer fits; a trace played on a pty again
  trace_test.py pcsc BORVISTA BORVISTA_SIM STACK_SH CARDS_DIR
      the same through the tests' own pcscd with the virtual card (tests/pcsc/stack.sh), each
      trace replayed in borvista-sim and some by borvista-vicc in the virtual reader; a card
      that stalls. Exit status 77 where the stack cannot run.
"""
import copy
import json
import os
import signal
import subprocess
import sys
import tempfile

SAMPLES = ["typical", "full-logs", "empty-logs", "error-status", "newer", "chaining",
           "purchases-12", "purchases-40", "no-card"]
READER = "Virtual PCD 00 00"
MASKED_BOXES = ["txtCardNumber", "txtShortBankCode", "txtPurseBankCode", "txtPurseAccount",
                "txtActivated"]
# What the masked fields are and what follows from them (the banks behind the codes).
MASKED_CARD = ["cardNumber", "shortBankCode", "shortBank", "shortBankFromCode", "purseBankCode",
               "purseBank", "purseBankFromCode", "purseAccount", "activated", "records"]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def output(result):
    try:
        return json.loads(result.stdout)
    except json.JSONDecodeError:
        return {"unreadable": result.stdout, "stderr": result.stderr}


def without_reader(read):
    read = copy.deepcopy(read)
    read.pop("reader", None)
    read.pop("readAt", None)
    return read


def without_masked(read):
    """The output with every field the masking replaces set aside."""
    read = without_reader(read)
    card = read.get("card")
    if card:
        for key in MASKED_CARD:
            card[key] = "*"
        for entry in card["loads"]:
            entry["terminalId"] = entry["raw"] = "*"
        for entry in card["purchases"]:
            entry["merchantCard"] = entry["raw"] = "*"
    display = read.get("display") or {}
    for box in MASKED_BOXES:
        if box in display.get("boxes", {}):
            display["boxes"][box] = "*"
    for grid in ("grdLoadLog", "grdPurchaseLog"):
        for row in display.get(grid, []):
            row[5] = "*"
    return read


def personal_digits(read):
    """The card holder's digits as the card holds them: the masked fields of the output."""
    card = read.get("card") or {}
    digits = [card.get(k) or "" for k in ("cardNumber", "shortBankCode", "purseBankCode",
                                           "purseAccount")]
    record = (card.get("records") or {}).get("id") or ""
    digits.append(record[24:30])  # activation date, YY MM DD
    digits += [e["terminalId"] for e in card.get("loads", [])]
    digits += [e["merchantCard"] for e in card.get("purchases", [])]
    return {d for d in digits if d and set(d) - {"0"} and set(d) - {"F"}}


def card_hex(trace_text):
    """Every byte the card or the line sent in the trace, joined per event kind."""
    trace = json.loads(trace_text)
    keys = ("in", "echo", "response", "atr")
    return "".join(e[k] for r in trace["reads"] for e in r["events"] for k in keys if k in e)


def check_masked(name, trace_path, original):
    with open(trace_path) as f:
        text = f.read()
    joined = card_hex(text)
    check(json.loads(text)["masked"] is True, f"{name}: trace not marked masked")
    for digits in personal_digits(original):
        for form, haystack in (("as text", text), ("as hex", joined),
                               ("as ASCII", joined)):
            needle = digits.encode().hex().upper() if form == "as ASCII" else digits
            check(needle not in haystack, f"{name}: {digits} {form} in the masked trace")


def check_stand_ins(name, original, replayed):
    card, again = original.get("card"), replayed.get("card")
    if not card or not again:
        return
    for key, stand_in in (("cardNumber", "9999999999"), ("purseAccount", "9999999999"),
                          ("shortBankCode", "999999"), ("purseBankCode", "99999999")):
        if card[key] and set(card[key]) - {"0"}:
            check(again[key] == stand_in, f"{name}: replayed {key} {again[key]}")


def compare(name, original, trace_path, sim, masked=True):
    replay = run([sim, trace_path, "--read", "--format", "json"])
    replayed = output(replay)
    same = without_masked if masked else without_reader
    check(same(original) == same(replayed),
          f"{name}: replay differs:\n{json.dumps(same(original))}\n{json.dumps(same(replayed))}")
    if masked:
        check_stand_ins(name, original, replayed)
        check_masked(name, trace_path, original)
    return replayed


def write_card(folder, name, base, **changes):
    with open(base) as f:
        image = json.load(f)
    image.update(changes)
    path = os.path.join(folder, name + ".json")
    with open(path, "w") as f:
        json.dump(image, f)
    return path


def failing_cards(folder, cards):
    typical = os.path.join(cards, "typical.json")
    # The ID record's answer spoilt in its length byte each time it crosses the line: the
    # link recovers by a resynchronisation, or (spoilt again after it) gives the read up.
    spoilt = {"bits": [20], "always": True}
    return {
        "noisy line": write_card(folder, "noisy", typical, flips=[dict(spoilt, block=6)]),
        "spoilt line": write_card(folder, "flips", typical,
                                  flips=[dict(spoilt, block=6), dict(spoilt, block=10)]),
        "no applications": write_card(folder, "no-apps", typical, applications={}),
    }


def pty_read(sim, borvista, source, args):
    player = subprocess.Popen([sim, source, "--serve-pty"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    device = player.stdout.readline().decode().strip()
    result = run([borvista, "--read", "--device", device, "--format", "json"] + args)
    player.stdin.close()
    player.stdout.read()
    err = player.stderr.read().decode()
    player.wait()
    return result, err


def misfit(name, trace_path, sim, field, sent, traced, expected):
    """A trace whose command no longer fits: the replay ends naming it."""
    with open(trace_path) as f:
        text = f.read()
    check(traced in text, f"{name}: no {traced} in the trace")
    changed = trace_path + ".changed"
    with open(changed, "w") as f:
        f.write(text.replace(f'"{field}":"{traced}"', f'"{field}":"{sent}"'))
    result = output(run([sim, changed, "--read", "--format", "json"]))
    check(result.get("error") == expected, f"{name}: misfit reason {result.get('error')}")


def serial(borvista, sim, cards):
    with tempfile.TemporaryDirectory() as folder:
        sources = {card: os.path.join(cards, card + ".json") for card in SAMPLES}
        sources.update(failing_cards(folder, cards))
        for name, source in sources.items():
            trace = os.path.join(folder, name + ".trace.json")
            result, _ = pty_read(sim, borvista, source, ["--trace", trace])
            original = output(result)
            check(os.path.exists(trace), f"{name}: no trace written ({result.stderr})")
            expected = {"noisy line": None, "spoilt line": "the line to the card is garbled",
                        "no applications": "the card holds no purse application"}
            if name in expected:
                check(original["error"] == expected[name], f"{name}: {original['error']}")
            compare(name, original, trace, sim)
        # Unmasked, the replay is the same output to the last digit, which holds the card's.
        trace = os.path.join(folder, "unmasked.json")
        result, _ = pty_read(sim, borvista, sources["typical"],
                             ["--trace", trace, "--trace-unmasked"])
        check("warning" in result.stderr, f"unmasked: no warning ({result.stderr})")
        original = output(result)
        compare("typical unmasked", original, trace, sim, masked=False)
        with open(trace) as f:
            joined = card_hex(f.read())
        check(all(d in joined for d in personal_digits(original)), "unmasked: digits missing")
        # A card that stops answering after the fifth block, on the virtual clock.
        stalled = write_card(folder, "stalled", sources["typical"], silence={"6": 100000})
        trace = os.path.join(folder, "stalled.trace.json")
        original = output(run([sim, stalled, "--read", "--format", "json", "--trace", trace]))
        check(original["error"] == "no valid T=1 block came", f"stalled: {original['error']}")
        compare("stalled", original, trace, sim)
        # On the virtual clock a replay sends the very blocks at the very times (to the
        # trace's microsecond), a spoilt line's parity marks given back among them.
        for name in ("spoilt line", "chaining"):
            trace = os.path.join(folder, name + ".virtual.json")
            run([sim, sources[name], "--read", "--format", "json", "--trace", trace,
                 "--trace-unmasked"])
            keys = ("written", "title", "elapsedMs", "boxes", "grdPurchaseLog")
            dumps = [{k: json.loads(run([sim, path, "--do", "read", "--dump"]).stdout)[0][k]
                      for k in keys} for path in (sources[name], trace)]
            # Each block's times rounded to the microsecond in the trace: a microsecond a block.
            elapsed = [dump.pop("elapsedMs") for dump in dumps]
            check(abs(elapsed[0] - elapsed[1]) <= 0.001 * len(dumps[0]["written"]),
                  f"{name}: the replay took {elapsed[1]} ms, the read {elapsed[0]} ms")
            check(dumps[0] == dumps[1], f"{name}: the replay's line differs: {dumps}")
            with open(trace) as f:
                marks = "parityErrors" in f.read()
            check(marks == (name == "spoilt line"), f"{name}: parity marks {marks}")
        # The program now asks for 24 bytes of the ID record where the trace has 22; the
        # trace made on the virtual clock, whose read no loaded machine makes repeat a block.
        trace = os.path.join(folder, "typical.virtual.json")
        run([sim, sources["typical"], "--read", "--format", "json", "--trace", trace])
        misfit("serial misfit", trace, sim, "write",
               "00400500B201BC184A", "00400500B201BC165C",
               "the read left the trace at block 6: the program sent 00 40 05 00 B2 01 BC 16 "
               "5C, the trace holds 00 40 05 00 B2 01 BC 18 4A")
        # A trace that cannot be written: the read is printed, the exit status says so.
        result = run([sim, sources["typical"], "--read", "--format", "json", "--trace",
                      os.path.join(folder, "missing", "t.json")])
        check(result.returncode == 1 and output(result).get("ok") is True and
              "the trace cannot be written" in result.stderr, f"unwritable: {result.stderr}")
        for args in (["--read", "--trace-unmasked"], ["--list-readers", "--trace", "t.json"]):
            result = run([borvista] + args)
            check(result.returncode == 2 and "--trace" in result.stderr,
                  f"{args}: {result.returncode} {result.stderr}")
        # A trace played on a pty again: the same read as in borvista-sim.
        for name in ("typical", "chaining"):
            trace = os.path.join(folder, name + ".trace.json")
            replayed = output(run([sim, trace, "--read", "--format", "json"]))
            again, err = pty_read(sim, borvista, trace, [])
            check(without_reader(output(again)) == without_reader(replayed),
                  f"{name} on a pty: {again.stdout} {again.stderr} {err}")


def pcsc(borvista, sim, stack, cards):
    folder = tempfile.mkdtemp()
    started = run([stack, "start", folder])
    if started.returncode == 77:
        print("SKIP:", started.stderr.strip())
        return 77
    env = dict(os.environ)
    with open(os.path.join(folder, "env")) as f:
        for line in f:
            key, _, value = line.strip().removeprefix("export ").partition("=")
            env[key] = value.strip("'\"")

    def read(args):
        return run([borvista, "--read", "--reader", READER, "--format", "json"] + args, env=env)

    def insert(source, *options):
        return check(run([stack, "card", folder, source] + list(options), env=env).returncode
                     == 0, f"{source}: not in the reader")

    def eject():
        run([stack, "eject", folder], env=env)

    try:
        sources = {card: os.path.join(cards, card + ".json") for card in SAMPLES}
        sources.update(failing_cards(folder, cards))
        del sources["spoilt line"], sources["noisy line"]  # no line to spoil under PC/SC
        for name, source in sources.items():
            trace = os.path.join(folder, name + ".trace.json")
            if name == "no-card":
                eject()
            else:
                insert(source)
            original = output(read(["--trace", trace]))
            replayed = compare("PC/SC " + name, original, trace, sim)
            if name in ("typical", "chaining", "no applications"):
                # borvista-vicc in the virtual reader plays the trace to the program again.
                insert(trace)
                again = output(read([]))
                check(without_reader(again) == without_reader(replayed),
                      f"PC/SC {name} by borvista-vicc: {again}")
        misfit("PC/SC misfit", os.path.join(folder, "typical.trace.json"), sim, "command",
               "00B201BC18", "00B201BC16",
               "the read left the trace at command 6: the program sent 00 B2 01 BC 16, the "
               "trace holds 00 B2 01 BC 18")
        # A watch's trace: each card's read, written as soon as it is over.
        insert(sources["typical"])
        trace = os.path.join(folder, "watch.trace.json")
        watch = subprocess.Popen([borvista, "--watch", "--reader", READER, "--format", "json",
                                  "--trace", trace], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True, env=env)
        line = json.loads(watch.stdout.readline())
        watch.send_signal(signal.SIGINT)
        watch.communicate(timeout=10)
        with open(trace) as f:
            reads = json.load(f)["reads"]
        check(len(reads) == 1 and reads[0]["outcome"]["title"] == "Borvista 1.01",
              f"watch: {len(reads)} reads")
        line.pop("readBefore")
        replayed = output(run([sim, trace, "--read", "--format", "json"]))
        check(without_masked(line) == without_masked(replayed), f"watch: {replayed}")
        # The third command is never answered: the transport's bound, then its reason.
        insert(sources["typical"], "--stall-at", "3")
        trace = os.path.join(folder, "stalled.trace.json")
        original = output(read(["--trace", trace]))
        check("the card does not answer" in (original.get("error") or ""),
              f"PC/SC stalled: {original.get('error')}")
        compare("PC/SC stalled", original, trace, sim)
    finally:
        run([stack, "stop", folder], env=env)
        subprocess.run(["rm", "-rf", folder])
    return 0


def main():
    mode = sys.argv[1]
    if mode == "serial":
        serial(*sys.argv[2:5])
    else:
        if pcsc(*sys.argv[2:6]) == 77:
            return 77
    print("PASS" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
