#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Times Borvista's card read against the simulated reader and prints median, minimum and
maximum of each figure with its target.

- ratio: the read's time against the least time the line allows for that card: the fixed
  waits of the power-up (640 ms), the first answer-to-reset character's delay and the quiet
  0.1 s after the answer, the card's delay before each answer, and 11/9600 s for every
  character that crossed the line after the power-up;
- CPU: user + system time of the process during the read, as a share of the read's time;
- virtual read: the real time a read takes on the virtual clock (what a test pays);
- start-up: process start to the first paint of the main window (offscreen);
- memory: the peak resident size of a process that made one real-time read;
- bank names: the lookup of both bank codes of a read (the purse's and the short code) in
  libaqbanking-data's directory, opening the directory included, process start excluded;
- PC/SC read: a whole read of the same card through the PC/SC transport, with a private
  pcscd, vsmartcard's virtual reader and the simulated card in it (tests/pcsc/stack.sh);
- PC/SC reader list: asking pcscd for its readers, as the Setup menu does when it opens;
- borvista --list-readers: the whole process, start to exit, with pcscd running;
- borvista --read through PC/SC: the whole process, start to exit, side by side with a
  program that links Qt Core alone and makes the same calls (borvista-pcsc-core-read), and
  the peak resident size of borvista's process;
- the real port path: `borvista --read --device` on a pseudo-terminal whose other end plays
  the simulated reader in real time (`borvista-sim --serve-pty`), for the typical and the
  full-logs card, on two lines: one whose UART hands each character on at once, and one
  that hands them on 8 at a time and the rest once the line is quiet (a 16550A's receive
  trigger, `--chunk 8`). Each figure stands next to its floor from the same run: the read's
  time (first "0" of the power-up to the last character of the last answer) against that of
  a reader that sleeps on the port until its characters are there, with the same blocks and
  waits, the block guard time among them (borvista-sleeping-read, run in turn with it), and
  the latest any single exchange ends after that reader's (per block, the medians of the
  time from the answer's last characters to the next block); against the least time the
  line allows, alone and with the pty's own turnaround (measured by the player before the
  read) once for every block; the process's CPU time and wake-ups (voluntary context switches) and,
  in a run under strace, its system calls, each less those of the same process whose port
  cannot be opened (start-up and end alone); the wake-ups against a reader that sleeps once
  for each chunk of bytes the line delivers and once in each of the power-up's and the
  answer to reset's six timed waits; the system calls against one poll and one read per
  chunk and one write per block.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "build", "bin", "borvista-sim")
CARD = os.path.join(ROOT, "sim", "cards", "full-logs.json")
CHAR_MS = 11 / 9.6
POWER_UP_MS = 20 + 10 + 500 + 10 + 100
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")
BIN = os.path.join(ROOT, "build", "bin")
STACK = os.path.join(ROOT, "tests", "pcsc", "stack.sh")
SKIPPED = 77
BORVISTA = os.path.join(BIN, "borvista")
PTY_CARDS = ["typical", "full-logs"]
# The player's lines: characters handed on one at a time, or 8 at a time and the rest once
# the line is quiet.
PTY_LINES = {"one by one": [], "chunks of 8": ["--chunk", "8"]}
SLEEPING_READER = os.path.join(BIN, "borvista-sleeping-read")
# The block guard time past a character's own line time: 22 - 11 etu before every block
# that follows an answer.
GUARD_MS = CHAR_MS
# The answer to reset comes at 12 etu a character, one etu more than the line's least.
ETU_MS = 1 / 9.6
# The read's quiet 20 ms after opening the port come before its first "0".
BEFORE_FIRST_ZERO_MS = 20
# Timed waits with no character to wake them: the power-up's five and the answer to
# reset's closing quiet 0.1 s.
TIMED_WAITS = 6


def run(args):
    """Runs the tool; returns its standard output and its peak resident size in KiB."""
    proc = subprocess.Popen([TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=ENV)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit(f"borvista-sim {' '.join(args)} failed with status {status}")
    return out, usage.ru_maxrss


def timed_ms(args, env):
    """Runs a program to its end; returns its time from start to exit in ms."""
    start = time.perf_counter()
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                   check=True)
    return (time.perf_counter() - start) * 1000


def peak_mib(args, env):
    """The peak resident size of a program's process in MiB, as GNU time reports it: a
    child forked from this script would count the script's own pages too."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *args],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
        return int(report.read().split()[-1]) / 1024


def least_ms(read, card):
    atr = len(bytes.fromhex(card["atr"]))
    blocks = len(read["written"]) - 2  # less the two "0"s of the power-up
    after_power_up = read["lineChars"] - atr - 2  # the power-up answer and echoes overlap its waits
    return (POWER_UP_MS + card.get("atrDelayMs", 10) + 100 + after_power_up * CHAR_MS
            + (atr - 1) * ETU_MS + blocks * card.get("answerDelayMs", 2)
            + (blocks - 1) * GUARD_MS)


def pcsc_figures(runs):
    """Times PC/SC reads of the card and reader listings through a private stack; None where
    the stack cannot run (pcscd or vpcd not installed)."""
    with tempfile.TemporaryDirectory(prefix="borvista-pcsc-bench.") as stack:
        env = dict(os.environ, BORVISTA_BIN_DIR=BIN)
        started = subprocess.run([STACK, "start", stack], env=env).returncode
        try:
            if started == SKIPPED:
                return None
            if started != 0:
                sys.exit("the PC/SC test stack did not start")
            subprocess.run([STACK, "card", stack, CARD], env=env, check=True)
            env["PCSCLITE_CSOCK_NAME"] = os.path.join(stack, "run", "pcscd", "pcscd.comm")
            out = subprocess.run([os.path.join(BIN, "borvista-pcsc-time"), "Virtual PCD 00 00",
                                  str(runs)], env=env, stdout=subprocess.PIPE, check=True).stdout
            figures = json.loads(out)
            figures["listReadersMs"] = []
            figures["wholeReadMs"], figures["coreReadMs"], figures["wholeReadMiB"] = [], [], []
            reader = "Virtual PCD 00 00"
            whole = [os.path.join(BIN, "borvista"), "--read", "--reader", reader, "--format",
                     "json"]
            core = [os.path.join(BIN, "borvista-pcsc-core-read"), reader]
            for _ in range(runs):
                # One after the other, so that both see the same machine.
                figures["wholeReadMs"].append(timed_ms(whole, env))
                figures["coreReadMs"].append(timed_ms(core, env))
                figures["wholeReadMiB"].append(peak_mib(whole, env))
            for _ in range(runs):
                start = time.perf_counter()
                subprocess.run([os.path.join(BIN, "borvista"), "--list-readers"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                figures["listReadersMs"].append((time.perf_counter() - start) * 1000)
            return figures
        finally:
            subprocess.run([STACK, "stop", stack], env=env)


def process_costs(args, status_wanted=None):
    """Runs borvista with `args`; returns its CPU milliseconds and voluntary context switches."""
    with tempfile.TemporaryFile() as errors:
        proc = subprocess.Popen([BORVISTA, *args], stdout=subprocess.DEVNULL, stderr=errors,
                                env=ENV)
        _, status, usage = os.wait4(proc.pid, 0)
        if status_wanted is not None and os.waitstatus_to_exitcode(status) != status_wanted:
            errors.seek(0)
            sys.exit(f"borvista {' '.join(args)} ended with status {status}: "
                     + errors.read().decode(errors="replace"))
    return (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_nvcsw


def system_calls(args):
    """The system calls of one borvista process with `args`, counted by strace."""
    with tempfile.NamedTemporaryFile(prefix="borvista-strace.") as counts:
        subprocess.run(["strace", "-f", "-c", "-o", counts.name, BORVISTA, *args],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV)
        total = [line for line in open(counts.name) if line.split()[-1:] == ["total"]]
        return int(total[0].split()[3]) if total else 0


def read_on_pty(card_path, line_args, traced=False, sleeping=False):
    """One read through a pty that borvista-sim plays the card on: the line's figures, and the
    reader process's CPU ms and wake-ups (or its system calls, when traced); or, `sleeping`,
    the line's figures of the read by the reader that sleeps on the port."""
    player = subprocess.Popen([TOOL, card_path, "--serve-pty", *line_args],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=ENV)
    device = player.stdout.readline().decode().strip()
    args = ["--read", "--device", device, "--format", "json"]
    if sleeping:
        costs = None
        subprocess.run([SLEEPING_READER, device], stdout=subprocess.DEVNULL, check=True, env=ENV)
    else:
        costs = system_calls(args) if traced else process_costs(args, status_wanted=0)
    player.stdin.close()
    line = json.loads(player.stdout.read())
    player.wait()
    if line["blocksInsideGuardTime"] != 0:
        sys.exit(f"{card_path}: {line['blocksInsideGuardTime']} blocks inside the guard time")
    return line, costs


def port_path_figures(runs):
    """Per card: the read time against the line's floor, CPU share, wake-ups and system calls."""
    no_port = ["--read", "--device", "/nonexistent/borvista-bench", "--format", "json"]
    idle = [process_costs(no_port) for _ in range(runs)]
    idle_cpu = statistics.median(c for c, _ in idle)
    idle_wakeups = statistics.median(w for _, w in idle)
    idle_calls = system_calls(no_port) if shutil.which("strace") else None
    figures = {}
    for name in PTY_CARDS:
        card_path = os.path.join(ROOT, "sim", "cards", name + ".json")
        with open(card_path) as f:
            card = json.load(f)
        for line_name, line_args in PTY_LINES.items():
            ratios, pty_ratios, reader_ratios, cpu, wakeups, wakeup_floor = [], [], [], [], [], []
            gaps, sleeping_gaps = [], []
            for _ in range(runs):
                # In turn, so that both readers see the same machine.
                line, (cpu_ms, switches) = read_on_pty(card_path, line_args)
                sleeping, _ = read_on_pty(card_path, line_args, sleeping=True)
                reader_ratios.append(line["elapsedMs"] / sleeping["elapsedMs"])
                gaps.append(line["exchangeGapsMs"])
                sleeping_gaps.append(sleeping["exchangeGapsMs"])
                floor_ms = least_ms(line, card) - BEFORE_FIRST_ZERO_MS + line["resetLateMs"]
                ratios.append(line["elapsedMs"] / floor_ms)
                # The pty hands every block over in its own time: one turnaround for each
                # write after the first "0".
                pty_floor_ms = floor_ms + line["ptyTurnaroundMs"] * (len(line["written"]) - 1)
                pty_ratios.append(line["elapsedMs"] / pty_floor_ms)
                cpu.append(100 * (cpu_ms - idle_cpu) / line["elapsedMs"])
                wakeups.append(switches - idle_wakeups)
                wakeup_floor.append(line["chunks"] + TIMED_WAITS)
            # Per exchange, the median over the runs of each reader; the latest difference.
            late = max(statistics.median(run[i] for run in gaps)
                       - statistics.median(run[i] for run in sleeping_gaps)
                       for i in range(min(map(len, gaps + sleeping_gaps))))
            calls = calls_floor = None
            if idle_calls is not None:
                line, traced_calls = read_on_pty(card_path, line_args, traced=True)
                calls = traced_calls - idle_calls
                calls_floor = 2 * line["chunks"] + len(line["written"])
            figures[f"{name}, {line_name}"] = dict(
                ratios=ratios, pty_ratios=pty_ratios, reader_ratios=reader_ratios, late=late,
                cpu=cpu, wakeups=wakeups, wakeup_floor=wakeup_floor, calls=calls,
                calls_floor=calls_floor)
    return figures


def summary(name, values, unit, target, good):
    med = statistics.median(values)
    verdict = "ok" if good(med) else "MISSED"
    print(f"| {name} | {med:.3f} {unit} | {min(values):.3f} | {max(values):.3f} | {target} | {verdict} |")
    return good(med)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    with open(CARD) as f:
        card = json.load(f)
    ratios, cpu_shares, memory = [], [], []
    for _ in range(runs):
        out, rss = run([CARD, "--realtime", "--do", "read", "--dump"])
        read = json.loads(out)[0]
        ratios.append(read["elapsedMs"] / least_ms(read, card))
        cpu_shares.append(100 * read["cpuMs"] / read["elapsedMs"])
        memory.append(rss / 1024)
    virtual = []
    for _ in range(runs):
        out, _ = run([CARD, "--do", "read", "--dump"])
        virtual.append(json.loads(out)[0]["realMs"])
    startup = []
    for _ in range(runs):
        out, _ = run([CARD, "--time-startup"])
        startup.append(json.loads(out)["startupMs"])
    banks = json.loads(subprocess.run([os.path.join(BIN, "borvista-bank-time"), str(runs)],
                                      stdout=subprocess.PIPE, check=True).stdout)["lookupMs"]
    pcsc = pcsc_figures(runs)
    port_path = port_path_figures(runs)

    print(f"{runs} runs each, card {os.path.relpath(CARD, ROOT)}, {os.cpu_count()} cores\n")
    print("| figure | median | min | max | target | |")
    print("|---|---|---|---|---|---|")
    met = all([
        summary("read time / least time", ratios, "", "≤ 1.03", lambda v: v <= 1.03),
        summary("CPU during a read", cpu_shares, "%", "≤ 5 %", lambda v: v <= 5),
        summary("real time of a virtual-clock read", virtual, "ms", "< 100 ms", lambda v: v < 100),
        summary("start-up to first paint", startup, "ms", "", lambda v: True),
        summary("peak memory", memory, "MiB", "", lambda v: True),
        summary("bank names of a read (both codes)", banks, "ms", "≤ 0.3 ms", lambda v: v <= 0.3),
    ])
    if pcsc is None:
        print("| PC/SC figures | skipped: pcscd or vsmartcard-vpcd not installed | | | | |")
    else:
        met = all([
            met,
            summary("PC/SC read (test stack)", pcsc["readMs"], "ms", "< 100 ms", lambda v: v < 100),
            summary("PC/SC reader list", pcsc["listMs"], "ms", "< 50 ms", lambda v: v < 50),
            summary("borvista --list-readers, whole process", pcsc["listReadersMs"], "ms",
                    "< 50 ms", lambda v: v < 50),
            summary("borvista --read (PC/SC), whole process", pcsc["wholeReadMs"], "ms", "",
                    lambda v: True),
            summary("the same calls from a Qt Core program", pcsc["coreReadMs"], "ms", "",
                    lambda v: True),
            summary("borvista --read against the Qt Core program",
                    [w / c for w, c in zip(pcsc["wholeReadMs"], pcsc["coreReadMs"])], "",
                    "≤ 1.2", lambda v: v <= 1.2),
            summary("borvista --read (PC/SC), peak memory", pcsc["wholeReadMiB"], "MiB",
                    "≤ 12 MiB", lambda v: v <= 12),
        ])
    for name, f in port_path.items():
        wake_ratio = [w / floor for w, floor in zip(f["wakeups"], f["wakeup_floor"])]
        met = all([
            met,
            summary(f"port path, {name}: read time / line floor", f["ratios"], "", "",
                    lambda v: True),
            summary(f"port path, {name}: read time / line floor with the pty's turnarounds",
                    f["pty_ratios"], "", "", lambda v: True),
            summary(f"port path, {name}: read time / a reader sleeping on the port",
                    f["reader_ratios"], "", "≤ 1.003", lambda v: v <= 1.003),
            summary(f"port path, {name}: latest exchange end after that reader's",
                    [f["late"]], "ms", "≤ 1 ms", lambda v: v <= 1),
            summary(f"port path, {name}: CPU per read / read time", f["cpu"], "%", "≤ 1 %",
                    lambda v: v <= 1),
            summary(f"port path, {name}: wake-ups per read", f["wakeups"], "", "", lambda v: True),
            summary(f"port path, {name}: wake-up floor (chunks + timed waits)", f["wakeup_floor"],
                    "", "", lambda v: True),
            summary(f"port path, {name}: wake-ups / floor", wake_ratio, "", "≤ 1.3",
                    lambda v: v <= 1.3),
        ])
        if f["calls"] is not None:
            print(f"| port path, {name}: system calls per read (one traced run) | {f['calls']} "
                  f"| | | floor {f['calls_floor']} | |")
    print("\nall targets met" if met else "\nsome targets MISSED")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
