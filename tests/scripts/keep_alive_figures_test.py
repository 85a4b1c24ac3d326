#!/usr/bin/env python3
"""tests/common/keep_alive_figures.py on small traces and logs of its own: the
verdict each failed keep-alive gets from the times, the figures it shows, and
the run's line of figures."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[1] / "common" / "keep_alive_figures.py"
DAY = "2027-01-02T10:00:"
GAVE_UP = "Internal error occurred. Error: Timeout while talking to the HSM. Timeout trying to handle the request. " \
          "Error: Timeout trying to receive response from server"


def packet(msg_type, opcode=0, message_id=0):
    header = bytearray(56)
    header[20:22] = opcode.to_bytes(2, "little")
    header[32:40] = message_id.to_bytes(8, "little")
    header[48] = msg_type
    return header.hex()


def trace_line(second, hsm, link, direction, msg_type, opcode=0, message_id=0):
    return f"{DAY}{second:09.6f}Z hsm={hsm} link={link} {direction} {packet(msg_type, opcode, message_id)}\n"


def log_line(second, level, message, pid=700, target="quillon_provider_common::keep_alive"):
    return f"{DAY}{second:06.3f}Z {level:<5} [{pid}] ThreadId(3) [{target}][][] {message}\n"


def late_read(second, address="127.0.0.3", pid=700):
    return log_line(second, "DEBUG", f"Keep-alive reply from {address} received after its request stopped waiting",
                    pid, "quillon_provider::qv1::hsm_connection::server_connection::out_of_band")


def run(trace, log):
    with tempfile.TemporaryDirectory() as scratch:
        Path(scratch, "trace").write_text("".join(trace))
        Path(scratch, "log").write_text("".join(log))
        done = subprocess.run([sys.executable, str(SCRIPT), str(Path(scratch, "trace")), str(Path(scratch, "log")),
                               "127.0.0.2"], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"the script failed: {done.stderr}")
    return done.stdout


class Verdicts(unittest.TestCase):
    # HSM 1 (127.0.0.3) gets the keep-alive of the process that gives up at
    # 13.000 on both its links; the engine queued it by 11.000.
    def test_each_failure_is_told_by_who_was_late(self):
        rows = [
            ("answered after the engine gave up: the HSM, which read it late behind a long request",
             [trace_line(10.500, 1, 4, "recv", 0x56, 0x19), trace_line(13.390, 1, 4, "send", 0x56, 0x19),
              trace_line(13.391, 1, 3, "recv", 0x03), trace_line(13.392, 1, 4, "recv", 0x03),
              trace_line(13.401, 1, 3, "send", 0x03), trace_line(13.402, 1, 4, "send", 0x03)],
             [late_read(13.403), late_read(13.404)],
             ["verdict: the HSM answered late, 402.0 ms after the engine gave up (it read the keep-alive 391.0 ms "
              "after that)",
              "HSM 1 link 4: read it 10:00:13.392000, 392.0 ms after the engine gave up; answered 10:00:13.402000, "
              "10.0 ms after reading it, 402.0 ms after the engine gave up",
              "so it waited about 2392.0 ms to be read",
              "meanwhile HSM 1 answered 2 other requests, the longest type 0x56 opcode 0x19 on link 4: read "
              "10:00:10.500000, answered 10:00:13.390000 (2890.0 ms)",
              "engine: read a late keep-alive answer from 127.0.0.3 at 10:00:13.403000, 2.0 ms after the HSM wrote "
              "one"]),
            ("answered 1.5 s before the engine gave up, read 100 ms after it did: the engine",
             [trace_line(11.001, 1, 3, "recv", 0x03), trace_line(11.002, 1, 4, "recv", 0x03),
              trace_line(11.500, 1, 3, "send", 0x03), trace_line(11.501, 1, 4, "send", 0x03)],
             [late_read(13.100), late_read(13.100)],
             ["verdict: the HSM answered 1499.0 ms before the engine gave up: the engine read late",
              "engine: read a late keep-alive answer from 127.0.0.3 at 10:00:13.100000, 1600.0 ms after the HSM "
              "wrote one"]),
            ("read, never answered: silent",
             [trace_line(11.001, 1, 3, "recv", 0x03), trace_line(11.002, 1, 4, "recv", 0x03)],
             [],
             ["verdict: no answer in the trace: the HSM late or silent",
              "HSM 1 link 3: read it 10:00:11.001000, 1999.0 ms before the engine gave up; never answered",
              "engine: read no late keep-alive answer from 127.0.0.3 after that"]),
            ("never read: the trace says so",
             [trace_line(9.000, 1, 3, "recv", 0x03), trace_line(9.001, 1, 3, "send", 0x03)],
             [],
             ["HSM 1: read no keep-alive from 10:00:10.995000 to 10:00:16.000000",
              "verdict: no answer in the trace: the HSM late or silent"]),
        ]
        # A host run late logs its ERROR long after the keep-alive failed; its
        # DEBUG line before the ERROR says when it left, which places the
        # keep-alive the HSM read 3 s before the ERROR.
        rows.append(("sent 3.5 s before its ERROR, as its DEBUG line says: found, and answered in time",
                     [trace_line(9.400, 1, 3, "recv", 0x03), trace_line(9.401, 1, 3, "send", 0x03),
                      trace_line(9.520, 1, 3, "recv", 0x03), trace_line(9.530, 1, 3, "send", 0x03)],
                     [log_line(12.999, "DEBUG", "Keep-alive for 127.0.0.3 failed 3500 ms after it was sent")],
                     ["engine: sent it 10:00:09.499000 (it failed 3500 ms after that)",
                      "HSM 1 link 3: read it 10:00:09.520000, 3480.0 ms before the engine gave up; answered "
                      "10:00:09.530000",
                      "verdict: the HSM answered 3470.0 ms before the engine gave up: the engine read late"]))
        for name, trace, log, expected in rows:
            with self.subTest(name):
                out = run(trace, [log_line(13.000, "ERROR", f"Keep-alive failed for 127.0.0.3. Internal Error: "
                                                            f"{GAVE_UP}")] + log)
                self.assertIn("keep-alive failed for 127.0.0.3 (HSM 1) in process 700 at 10:00:13.000000", out)
                for line in expected:
                    self.assertIn(line, out)
                self.assertEqual(out.count("verdict:"), 1, out)

    # Neither a keep-alive the stop cut (DEBUG) nor one due on a link given up
    # (the HSM is disconnected, no reply was awaited) is told; another
    # process's late answers are not this one's.
    def test_only_unanswered_failures_are_told_with_their_own_process_reads(self):
        out = run([trace_line(11.001, 1, 3, "recv", 0x03), trace_line(13.500, 1, 3, "send", 0x03)],
                  [log_line(12.000, "DEBUG", f"Keep-alive failed for 127.0.0.3. Internal Error: {GAVE_UP}"),
                   log_line(12.500, "ERROR", "Keep-alive failed for 127.0.0.3. Internal Error: Internal error "
                                             "occurred. Error: HSM is disconnected"),
                   log_line(13.000, "ERROR", f"Keep-alive failed for 127.0.0.3. Internal Error: {GAVE_UP}"),
                   late_read(13.501, pid=701)])
        self.assertEqual(out.count("keep-alive failed for"), 1, out)
        self.assertIn("at 10:00:13.000000", out)
        self.assertIn("engine: read no late keep-alive answer from 127.0.0.3 after that", out)
        self.assertIn("verdict: the HSM answered late, 500.0 ms after the engine gave up", out)


class RunFigures(unittest.TestCase):
    # Replies pair with their link's requests by message id (all 0 here: in order), one-way requests
    # (type 0xaa) get none, and the figures are the longest of each.
    def test_a_keep_alive_answered_before_the_request_ahead_of_it_on_its_link_is_paired_with_its_own_answer(self):
        # The key generation read first on link 4 is answered 2 s after the
        # keep-alive behind it, which the HSM's front answered at once.
        out = run([trace_line(10.000, 0, 4, "recv", 0x56, 0x19, 5), trace_line(10.100, 0, 4, "recv", 0x03, 0, 6),
                   trace_line(10.1002, 0, 4, "send", 0x03, 0, 6), trace_line(12.000, 0, 4, "send", 0x56, 0x19, 5)],
                  [])
        self.assertEqual(out.splitlines()[0],
                         "keep-alive figures: 1 of 1 keep-alives answered by the HSMs; slowest from receipt to answer "
                         "0.2 ms (HSM 0); the longest one request held an HSM 2000.0 ms (HSM 0, type 0x56 opcode 0x19 "
                         "on link 4, read 10:00:10.000000)")

    def test_the_runs_line_has_the_slowest_keep_alive_and_the_longest_request(self):
        out = run([trace_line(1.000, 0, 1, "recv", 0x03), trace_line(1.004, 0, 1, "send", 0x03),
                   trace_line(1.100, 2, 2, "recv", 0xaa), trace_line(1.101, 2, 2, "recv", 0x03),
                   trace_line(1.111, 2, 2, "send", 0x03),
                   trace_line(2.000, 1, 5, "recv", 0x56, 0x19), trace_line(2.300, 1, 5, "send", 0x56, 0x19),
                   trace_line(3.000, 0, 1, "recv", 0x03)],
                  [])
        self.assertEqual(out.strip(), "keep-alive figures: 2 of 3 keep-alives answered by the HSMs; slowest from "
                                      "receipt to answer 10.0 ms (HSM 2); the longest one request held an HSM 300.0 "
                                      "ms (HSM 1, type 0x56 opcode 0x19 on link 5, read 10:00:02.000000)")


if __name__ == "__main__":
    unittest.main()
