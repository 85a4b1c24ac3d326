#!/usr/bin/env python3
"""Instructions per counted item from callgrind's dumps, as "name value" lines.

    scripts/callgrind_counts.py DUMP_OR_FOLDER...

engine_bench's instruction pass (--count) zeroes callgrind's counts before
each measured stretch and dumps them after it under the label
"instructions NAME COUNT": COUNT signatures or requests. Each such dump gives
the line "NAME_instructions X", X the dump's instructions (Ir) over COUNT.
Dumps of any other trigger (the one at the program's end) are passed over.

The dump's "totals:" line is read, not its "summary:": with several caller
threads the summary also holds work they did before the zero while the
others started (their warm-up: it grows by about two signatures per caller
and does not grow with COUNT), the totals do not.
"""

import os
import re
import sys

LABEL = re.compile(r"^desc: Trigger: Client Request: instructions (\S+) (\d+)\s*$")


def read_dump(path):
    """(name, count, instructions) of one dump, or None when it is not one of ours."""
    label = None
    events = ["Ir"]
    totals = None
    with open(path, encoding="utf-8", errors="replace") as dump:
        for line in dump:
            if line.startswith("desc: Trigger:"):
                match = LABEL.match(line)
                if match is None:
                    return None
                label = (match.group(1), int(match.group(2)))
            elif line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith("totals:"):
                totals = [int(v) for v in line.split()[1:]]
    if label is None:
        return None
    if totals is None or "Ir" not in events or len(totals) <= events.index("Ir"):
        raise ValueError(f"{path}: no instruction total")
    if label[1] <= 0:
        raise ValueError(f"{path}: a count of {label[1]}")
    return label[0], label[1], totals[events.index("Ir")]


def dumps_of(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                full = os.path.join(path, name)
                if os.path.isfile(full):
                    yield full
        else:
            yield path


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    found = {}
    try:
        for path in dumps_of(argv[1:]):
            dump = read_dump(path)
            if dump is None:
                continue
            name, count, instructions = dump
            if name in found:
                raise ValueError(f"{path}: a second dump named {name}")
            found[name] = instructions / count
    except (OSError, ValueError) as error:
        print(f"callgrind_counts: {error}", file=sys.stderr)
        return 1
    for name, value in found.items():
        print(f"{name}_instructions {value:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
