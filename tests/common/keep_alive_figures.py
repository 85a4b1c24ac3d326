#!/usr/bin/env python3
"""What a host test keeps of its keep-alives: how the simulated HSMs answered
them, and, for each keep-alive the engine logged as failed, who was late.

  keep_alive_figures.py TRACE ENGINE_LOG ADDRESS_BASE

TRACE is the simulator's `--trace` file, ENGINE_LOG the engine's log (at
DEBUG, for the lines that tell when a late answer was read), ADDRESS_BASE the
address of HSM 0 (`--address-base`; HSM i is that address plus i).

Prints one line of figures for the whole run (the keep-alives the HSMs
answered, the slowest of them from its receipt to its answer, the longest one
request held an HSM's thread), then, for each "Keep-alive failed for …" line
of the engine's log that is no stop's (ERROR), what shows its cause:

- when the engine gave up (the line's time, its deadline the reply limit
  after it sent the keep-alive; the put-offs of its reply deadlines logged
  just before, which move that);
- when the HSM read each keep-alive of its links around then and wrote its
  answer (the trace's `recv` and `send`), and what its thread did before it
  read it: the request it was answering meanwhile, or a stretch in which it
  wrote nothing at all (not run, or idle);
- when the engine's link read the late answer ("Keep-alive reply from …
  received after its request stopped waiting", DEBUG).

Each failure ends with a verdict from those times: the HSM answered after the
engine gave up (late: it read the keep-alive late, or took long over it), or
before (the answer waited unread in the engine's link: the engine read late).
The figures are the proof; the verdict only sorts them.
"""
import ipaddress
import re
import sys
from dataclasses import dataclass, field
from datetime import datetime, timezone

# The engine's wait for a keep-alive's reply (link/keep_alive_settings.hpp).
REPLY_LIMIT = 2.0
KEEP_ALIVE = 0x03
# Requests no reply follows (the simulator's message_types.hpp).
ONE_WAY = {19, 20, 170}
# From one keep-alive to the next (link/keep_alive_settings.hpp).
NEXT_KEEP_ALIVE = 3.0
# The engine's line of when the keep-alive was sent comes just before its
# ERROR, from the same task.
TOLD_BEFORE = 0.5
# The engine's log has times to the millisecond, rounded.
SLACK = 0.005
# A keep-alive read this soon after it was sent waited behind nothing.
PROMPT = 0.05
# What of the trace and the log a failure shows as they are: from a little
# before the keep-alive was sent to a little after the engine gave up, so
# that an answer read after that is in it, at most this many lines each.
AFTER_FAILURE = 0.6
RAW_LINES = 80


def seconds(stamp):
    """A trace or log time (UTC, ISO 8601 with a Z) as seconds since the epoch."""
    stamp = stamp.rstrip("Z")
    fmt = "%Y-%m-%dT%H:%M:%S.%f" if "." in stamp else "%Y-%m-%dT%H:%M:%S"
    return datetime.strptime(stamp, fmt).replace(tzinfo=timezone.utc).timestamp()


def clock(t):
    """Seconds since the epoch as the time of day, to the microsecond."""
    return datetime.fromtimestamp(t, timezone.utc).strftime("%H:%M:%S.%f")


@dataclass
class Request:
    hsm: int
    link: int
    received: float
    msg_type: int
    opcode: int
    answered: float = None

    def name(self):
        return f"type 0x{self.msg_type:02x} opcode 0x{self.opcode:x} on link {self.link}"

    def held(self):
        return None if self.answered is None else self.answered - self.received


@dataclass
class Trace:
    requests: list = field(default_factory=list)
    # (time, hsm, link, direction, type, opcode) of every request and reply.
    lines: list = field(default_factory=list)
    # Every line's time per HSM, in order.
    times: dict = field(default_factory=dict)


def header_fields(data):
    msg_type = data[48] if len(data) > 48 else -1
    opcode = int.from_bytes(data[20:22], "little") if len(data) > 21 else -1
    return msg_type, opcode


def message_id(data):
    """The header's message id, which a reply carries from its request."""
    return int.from_bytes(data[32:40], "little") if len(data) >= 40 else None


def read_trace(path):
    trace = Trace()
    waiting = {}  # (hsm, link) -> requests of that link still unanswered, oldest first
    with open(path, errors="replace") as lines:
        for line in lines:
            parts = line.split()
            if len(parts) != 5 or not parts[1].startswith("hsm=") or not parts[2].startswith("link="):
                continue
            try:
                t = seconds(parts[0])
                hsm, link = int(parts[1][4:]), int(parts[2][5:])
                data = bytes.fromhex(parts[4])
            except ValueError:
                continue
            trace.times.setdefault(hsm, []).append(t)
            key = (hsm, link)
            if parts[3] in ("recv", "send"):
                trace.lines.append((t, hsm, link, parts[3], *header_fields(data)))
            if parts[3] == "recv":
                msg_type, opcode = header_fields(data)
                request = Request(hsm, link, t, msg_type, opcode)
                trace.requests.append(request)
                if msg_type not in ONE_WAY:
                    waiting.setdefault(key, []).append((message_id(data), request))
            elif parts[3] == "send" and len(data) >= 56 and waiting.get(key):
                # An answer carries its request's id: a keep-alive is answered
                # as it is read, before a request ahead of it on its link that
                # is still in the HSM's device; a link answers its other
                # requests in order.
                pending = waiting[key]
                index = next((i for i, (sent_id, _) in enumerate(pending) if sent_id == message_id(data)), 0)
                pending.pop(index)[1].answered = t
    return trace


@dataclass
class Failure:
    at: float
    pid: str
    address: str
    text: str


LOG_LINE = re.compile(r"^(\S+) (\w+)\s+\[(\d+)\] \S+ \[([^\]]*)\]\[[^\]]*\]\[[^\]]*\] (.*)$")


def read_log(path):
    lines = []
    with open(path, errors="replace") as log:
        for line in log:
            match = LOG_LINE.match(line.rstrip("\n"))
            if not match:
                continue
            try:
                t = seconds(match.group(1))
            except ValueError:
                continue
            lines.append((t, match.group(2), match.group(3), match.group(4), match.group(5)))
    return lines


def failures_in(log):
    found = []
    for t, level, pid, _target, message in log:
        match = re.match(r"Keep-alive failed for (\S+?)\. Internal Error: (.*)$", message)
        # Unanswered, not due on a link given up.
        if match and level == "ERROR" and "Timeout trying to receive response" in match.group(2):
            found.append(Failure(t, pid, match.group(1), match.group(2)))
    return found


def ms(span):
    return f"{span * 1000:.1f} ms"


def summary(trace):
    keep_alives = [r for r in trace.requests if r.msg_type == KEEP_ALIVE]
    answered = [r for r in keep_alives if r.answered is not None]
    text = f"keep-alive figures: {len(answered)} of {len(keep_alives)} keep-alives answered by the HSMs"
    if answered:
        slowest = max(answered, key=Request.held)
        text += f"; slowest from receipt to answer {ms(slowest.held())} (HSM {slowest.hsm})"
    held = [r for r in trace.requests if r.answered is not None]
    if held:
        longest = max(held, key=Request.held)
        text += (f"; the longest one request held an HSM {ms(longest.held())} (HSM {longest.hsm}, "
                 f"{longest.name()}, read {clock(longest.received)})")
    return text


def quietest(times, start, end):
    """The longest stretch in [start, end] with no trace line, and when it began."""
    inside = [start] + [t for t in times if start < t < end] + [end]
    gaps = [(b - a, a) for a, b in zip(inside, inside[1:])]
    return max(gaps) if gaps else (0.0, start)


def explain(failure, trace, log, base):
    try:
        hsm = int(ipaddress.ip_address(failure.address)) - int(ipaddress.ip_address(base))
    except ValueError:
        hsm = -1
    # When it was sent: the engine's DEBUG line just before the ERROR says how
    # long before it failed; without it, no later than the reply limit before
    # the ERROR (a put-off of its deadline, or a host run late, only adds).
    queued, told = failure.at - REPLY_LIMIT, "the reply limit, 2 s, before it gave up: no later"
    for t, _level, pid, _target, message in log:
        sent = re.fullmatch(rf"Keep-alive for {re.escape(failure.address)} failed (\d+) ms after it was sent", message)
        if sent and pid == failure.pid and failure.at - TOLD_BEFORE <= t <= failure.at + SLACK:
            queued, told = t - int(sent.group(1)) / 1000, f"it failed {sent.group(1)} ms after that"

    def relative(t, what="the engine gave up"):
        return f"{ms(abs(t - failure.at))} {'after' if t >= failure.at else 'before'} {what}"

    out = [f"keep-alive failed for {failure.address} (HSM {hsm}) in process {failure.pid} at "
           f"{clock(failure.at)}: {failure.text}",
           f"  engine: sent it {clock(queued)} ({told})"]
    for t, _level, pid, target, message in log:
        if pid == failure.pid and queued <= t <= failure.at and "put off" in message:
            out.append(f"  engine {clock(t)} [{target}] {message}")
    # Each link's first keep-alive read from then on (the log's times are to
    # the millisecond): a link reads its requests in order, and the next
    # keep-alive of that process leaves only once this one has failed. Read
    # however late, within a period after the failure (links made after a
    # reconnect come later still).
    window_end = failure.at + NEXT_KEEP_ALIVE
    candidates = {}
    for request in trace.requests:
        if (request.hsm == hsm and request.msg_type == KEEP_ALIVE and request.link not in candidates and
                queued - SLACK <= request.received <= window_end):
            candidates[request.link] = request
    if not candidates:
        out.append(f"  HSM {hsm}: read no keep-alive from {clock(queued - SLACK)} to {clock(window_end)}")
    for request in candidates.values():
        answer = "never answered" if request.answered is None else (
            f"answered {clock(request.answered)}, {ms(request.answered - request.received)} after reading it, "
            f"{relative(request.answered)}")
        waited = request.received - queued
        out.append(f"  HSM {hsm} link {request.link}: read it {clock(request.received)}, {relative(request.received)}; "
                   f"{answer}")
        if waited < PROMPT:
            continue
        out.append(f"    so it waited about {ms(waited)} to be read")
        # What the HSM's thread did between the engine's send and its read.
        busy = [r for r in trace.requests if r.hsm == hsm and r is not request and r.answered is not None and
                r.answered > queued and r.received < request.received]
        if busy:
            longest = max(busy, key=Request.held)
            out.append(f"    meanwhile HSM {hsm} answered {len(busy)} other requests, the longest {longest.name()}: "
                       f"read {clock(longest.received)}, answered {clock(longest.answered)} ({ms(longest.held())})")
        gap, began = quietest(trace.times.get(hsm, []), queued, request.received)
        out.append(f"    HSM {hsm} wrote no trace line for {ms(gap)} from {clock(began)}")
    reads = [t for t, _level, pid, _target, message in log
             if pid == failure.pid and t >= failure.at - SLACK and
             message == f"Keep-alive reply from {failure.address} received after its request stopped waiting"]
    answers = sorted(r.answered for r in candidates.values() if r.answered is not None)
    # Read in the order they were written (each link's in its own).
    for i, t in enumerate(reads[:len(candidates)]):
        after = f", {ms(t - answers[i])} after the HSM wrote one" if i < len(answers) else ""
        out.append(f"  engine: read a late keep-alive answer from {failure.address} at {clock(t)}{after}")
    if not reads:
        out.append(f"  engine: read no late keep-alive answer from {failure.address} after that")
    out.append(f"  HSM {hsm}'s trace from 100 ms before it was sent to {ms(AFTER_FAILURE)} after the engine gave up "
               "(time, link, direction, type, opcode):")
    shown = [line for line in trace.lines if line[1] == hsm and queued - 0.1 <= line[0] <= failure.at + AFTER_FAILURE]
    for t, _hsm, link, direction, msg_type, opcode in shown[:RAW_LINES]:
        out.append(f"    {clock(t)} link={link} {direction} 0x{msg_type:02x} 0x{opcode:x}")
    if len(shown) > RAW_LINES:
        out.append(f"    … and {len(shown) - RAW_LINES} lines more")
    out.append(f"  the engine's log of process {failure.pid} over the same time:")
    shown = [(t, level, target, message) for t, level, pid, target, message in log
             if pid == failure.pid and queued - 0.1 <= t <= failure.at + AFTER_FAILURE]
    for t, level, target, message in shown[:RAW_LINES]:
        out.append(f"    {clock(t)} {level} [{target}] {message}")
    if len(shown) > RAW_LINES:
        out.append(f"    … and {len(shown) - RAW_LINES} lines more")
    if not answers:
        out.append("  verdict: no answer in the trace: the HSM late or silent")
    elif answers[-1] >= failure.at:
        first = min(candidates.values(), key=lambda r: r.received)
        out.append(f"  verdict: the HSM answered late, {relative(answers[-1])} (it read the keep-alive "
                   f"{relative(first.received, 'that')})")
    else:
        out.append(f"  verdict: the HSM answered {ms(failure.at - answers[-1])} before the engine gave up: "
                   f"the engine read late")
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    trace = read_trace(sys.argv[1])
    log = read_log(sys.argv[2])
    print(summary(trace))
    for failure in failures_in(log):
        print("\n".join(explain(failure, trace, log, sys.argv[3])))


if __name__ == "__main__":
    main()
