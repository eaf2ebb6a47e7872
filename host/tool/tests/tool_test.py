#!/usr/bin/python3
"""The smstag tool as a person runs it, against the embedded virtual modem
(and, for the Pty case, a modem served on a pseudo-terminal by a second
smstag process). Run one case class: tool_test.py Send

SMSTAG: the tool; SMSTAG_EMULATOR: a program to run it with (wine);
SMSTAG_VECTORS: the folder of public SMS test vectors; SMSTAG_PTY_MODEM: a Linux
smstag that serves the pseudo-terminal modem for the Windows build's serial path.
libgammu (python3-gammu) decodes and encodes PDUs as the independent oracle.
"""
import datetime
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import gammu

SMSTAG = os.environ["SMSTAG"]
EMULATOR = os.environ.get("SMSTAG_EMULATOR", "").split()
VECTORS = os.environ.get("SMSTAG_VECTORS", "")
# A silent modem is waited for at most this long by each run.
RUN_LIMIT_S = 120


def run(*args, stdin=None, tool=SMSTAG):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    p = subprocess.run(EMULATOR + [tool] + list(args), input=stdin, capture_output=True,
                       timeout=RUN_LIMIT_S, env=env)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8", "replace")


def digits(number):
    return number.lstrip("+")


def decode_submit(pdu_hex):
    return gammu.DecodePDU(bytes.fromhex(pdu_hex), SMSC=True)


def deliver_pdus(sender, text, unicode=False, flash=False, when=datetime.datetime(2024, 5, 6, 7, 8, 9)):
    """SMS-DELIVER PDUs made by libgammu, service-centre part first, and their reference."""
    entry = {"ID": "ConcatenatedTextLong" if len(text) > 70 or not unicode else "Text",
             "Buffer": text}
    msgs = gammu.EncodeSMS({"Class": 0 if flash else -1, "Unicode": unicode, "Entries": [entry]})
    out = []
    for m in msgs:
        m.update(Number=sender, SMSC={"Location": 0, "Number": "+8613800100500"},
                 DateTime=when, SMSCDateTime=when, Type="Deliver")
        out.append(gammu.EncodePDU(m, "Deliver").hex().upper())
    ref = gammu.DecodePDU(bytes.fromhex(out[0]), SMSC=True)["UDH"]["ID8bit"]
    return out, ref


class Send(unittest.TestCase):
    # (recipients, text): the part boundaries of UCS-2 (70 in one part, 67 a part
    # after), several recipients, a character outside the BMP, the 256 limit.
    CASES = [
        (["+8613912345678"], "Hello"),
        (["+8613912345678", "10086"], "x" * 70),
        (["13800138000"], "报警" + "y" * 69),
        (["+491701234567", "+8613912345678", "112"], "Grüße 😀 " * 20 + "Ende"),
        (["+" + "1" * 20], "z" * 256),
    ]

    def test_parts_reach_the_modem_as_sent(self):
        for to, text in self.CASES:
            with self.subTest(to=to, units=len(text.encode("utf-16-le")) // 2):
                args = ["send", "--json"]
                for r in to:
                    args += ["--to", r]
                rc, out, err = run(*(args + [text]))
                self.assertEqual(rc, 0, err)
                result = json.loads(out)
                units = len(text.encode("utf-16-le")) // 2
                parts = 1 if units <= 70 else -(-units // 67)
                self.assertEqual(result["parts"], parts)
                self.assertEqual(result["total"], parts * len(to))
                self.assertEqual(result["accepted"], parts * len(to))
                results = result["results"]
                self.assertEqual([(p["recipient"], p["part"]) for p in results],
                                 [(i + 1, k + 1) for i in range(len(to)) for k in range(parts)])
                refs = [p["reference"] for p in results]
                self.assertEqual(len(set(refs)), len(refs), "message references repeat")
                concat_refs = set()
                for i, r in enumerate(to):
                    mine = [p for p in results if p["recipient"] == i + 1]
                    decoded = [decode_submit(p["pdu"]) for p in mine]
                    for p, d in zip(mine, decoded):
                        self.assertEqual(digits(d["Number"]), digits(r))
                        self.assertEqual(p["number"], r)
                        if parts > 1:
                            self.assertEqual(d["UDH"]["PartNumber"], p["part"])
                            self.assertEqual(d["UDH"]["AllParts"], parts)
                            concat_refs.add(d["UDH"]["ID8bit"])
                    self.assertEqual("".join(d["Text"] for d in decoded), text)
                    # pdu encode is the same codec with the same set-up.
                    rc, enc, err = run("pdu", "encode", "--json", "--to", r, text)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual([e["pdu"] for e in json.loads(enc)], [p["pdu"] for p in mine])
                self.assertLessEqual(len(concat_refs), 1, "recipients got different references")

    def test_progress_lines(self):
        rc, out, err = run("send", "--to", "111", "--to", "222", "w" * 100)
        self.assertEqual(rc, 0, err)
        progress = re.findall(r"^part (\d) of (\d), recipient (\d) of (\d) \((\d+)\)$", out, re.M)
        self.assertEqual(progress, [("1", "2", "1", "2", "111"), ("2", "2", "1", "2", "111"),
                                    ("1", "2", "2", "2", "222"), ("2", "2", "2", "2", "222")])
        self.assertEqual(re.findall(r"^  accepted, message reference (\d+)$", out, re.M),
                         ["0", "1", "2", "3"])
        self.assertIn("4 of 4 parts accepted", out)


class Receive(unittest.TestCase):
    def test_every_kind_of_message(self):
        joined_text = "Maintenance window moved to Saturday 06:00; " * 5
        parts, ref = deliver_pdus("+8613512345678", joined_text)
        self.assertGreater(len(parts), 1)
        lines = [
            "+8613912345678 Pump @ 80% costs 48€ {spare}",  # GSM 7-bit, extension table
            "+8613700001111 二号泵压力过高，请检查。",          # UCS-2
            "flash 10086 Line 3 stopped",                   # class 0
        ] + list(reversed(parts)) + [                        # stored last part first
            # A public vector, as a modem lists it.
            "06917228195339040B917228214365F700003130805120618005D4F29C2E03",
        ]
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
            f.write("# received messages\n\n" + "\n".join(lines) + "\n")
        try:
            rc, out, err = run("--load", f.name, "receive", "--json")
        finally:
            os.unlink(f.name)
        self.assertEqual(rc, 0, err)
        got = [json.loads(line) for line in out.splitlines()]
        n = len(parts)
        # Keys: storage index + 1 in storage order; the joined message 500 + its
        # reference, after the single messages of the same poll.
        self.assertEqual(got, [
            {"key": 1, "sender": "8613912345678", "timestamp": "2024-01-01 00:00:00",
             "text": "Pump @ 80% costs 48€ {spare}"},
            {"key": 2, "sender": "8613700001111", "timestamp": "2024-01-01 00:00:00",
             "text": "二号泵压力过高，请检查。"},
            {"key": 3, "sender": "10086", "timestamp": "2024-01-01 00:00:00",
             "text": "Line 3 stopped"},
            {"key": 4 + n, "sender": "27821234567", "timestamp": "2013-03-08 15:02:16",
             "text": "Test2"},
            {"key": 500 + ref, "sender": "8613512345678", "timestamp": "2024-05-06 07:08:09",
             "text": joined_text},
        ])

    def test_follow_until_interrupted(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
            f.write("+8613912345678 first\n")
        try:
            p = subprocess.Popen(EMULATOR + [SMSTAG, "--trace", "--load", f.name, "receive",
                                             "--follow", "--json"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                ready, _, _ = select.select([p.stdout], [], [], 30)
                self.assertTrue(ready, "nothing received")
                self.assertEqual(json.loads(p.stdout.readline())["text"], "first")
                # Still listing the modem's storage, poll after poll.
                listings = 0
                while listings < 3:
                    ready, _, _ = select.select([p.stderr], [], [], 30)
                    self.assertTrue(ready, "the driver stopped polling")
                    line = p.stderr.readline()
                    self.assertTrue(line, "--follow ended by itself")
                    listings += b"-> AT+CMGL=4" in line
                self.assertIsNone(p.poll())
                p.send_signal(signal.SIGINT)  # its own pid
                rest, _ = p.communicate(timeout=30)  # drains the trace meanwhile
                self.assertEqual(p.returncode, 0)
                self.assertEqual(rest, b"")
            finally:
                if p.poll() is None:
                    p.kill()
                p.stdout.close()
                p.stderr.close()
        finally:
            os.unlink(f.name)

    def test_empty_storage(self):
        rc, out, err = run("receive")
        self.assertEqual((rc, out, err), (0, "no messages\n", ""))


class StatusAndBaud(unittest.TestCase):
    def test_status(self):
        rc, out, err = run("status", "--json")
        self.assertEqual(rc, 0, err)
        self.assertEqual(json.loads(out), {"answers": True, "signal": 23, "dbm": -67,
                                           "operator": "CHINA MOBILE", "smsc": "+8613800100500"})
        rc, out, err = run("status")
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"signal +\[#######\.\.\.\] 23 of 31 \(-67 dBm\)")

    def test_baud(self):
        # (rate, exit status, what is said): the model knows the usual rates only.
        for rate, status, said in [("9600", 0, "the modem took 9600 baud"),
                                   ("115200", 0, "the modem took 115200 baud"),
                                   ("12345", 1, "the modem refused 12345 baud: ERROR"),
                                   ("96a0", 2, "1 to 6 decimal digits"),
                                   ("1234567", 2, "1 to 6 decimal digits")]:
            with self.subTest(rate=rate):
                rc, out, err = run("baud", rate)
                self.assertEqual(rc, status, err)
                self.assertIn(said, out + err)


class Pdu(unittest.TestCase):
    def test_decode_public_vectors(self):
        path = os.path.join(VECTORS, "deliver.jsonl")
        with open(path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        checked = 0
        for r in records:
            if r["first_octet"] & 3 != 0 or r.get("valid") is False:
                continue
            with self.subTest(id=r["id"]):
                rc, out, err = run("pdu", "decode", "--json", r["pdu"])
                self.assertEqual(rc, 0, err)
                d = json.loads(out)
                self.assertEqual(d["timestamp"], "20" + r["scts"])
                self.assertEqual(d["dcs"], r["dcs"])
                self.assertEqual(d["class"], -1 if r["msg_class"] is None else r["msg_class"])
                # Semi-octets "*", "#", "a" to "c" come out as the hex digits A to E,
                # which keeps "#" (the received text's separator) out of a sender.
                if r["sender"].isdigit():
                    self.assertEqual(digits(d["sender"]), r["sender"])
                if r["concat"]:
                    c = r["concat"]
                    self.assertEqual(d["concat"], {"ref": c["ref"], "total": c["total"],
                                                   "seq": c["seq"]})
                else:
                    self.assertIsNone(d["concat"])
                if r["text_from"] == "source" and r["alphabet"] in ("7bit", "ucs2"):
                    self.assertEqual(d["text"], r["text"])
                if r["alphabet"] == "8bit":
                    self.assertEqual(d["data"], r["data_hex"].upper())
                checked += 1
        self.assertGreater(checked, 50)

    def test_decode_from_stdin_and_failures(self):
        good = "0891214365870921F30405812143F500004210518003002305C8329BFD06"
        rc, out, err = run("pdu", "decode", "--json", stdin=(good + "\n\n" + good + "\n").encode())
        self.assertEqual(rc, 0, err)
        self.assertEqual([json.loads(x)["text"] for x in out.splitlines()], ["Hello", "Hello"])
        rc, out, err = run("pdu", "decode", good, "0891214365870921F30405")
        self.assertEqual(rc, 1)
        self.assertIn("text            Hello", out)
        self.assertEqual(err.count("\n"), 1)
        self.assertIn("PDU 2 is not an SMS-DELIVER, or it ends too early", err)

    def test_encode(self):
        for to, text in [("+8613912345678", "Hi 你好"), ("5551234", "€" * 71), ("+1", "")]:
            with self.subTest(to=to, text=text):
                rc, out, err = run("pdu", "encode", "--json", "--ref", "7", "--to", to, text)
                self.assertEqual(rc, 0, err)
                parts = json.loads(out)
                decoded = [decode_submit(p["pdu"]) for p in parts]
                self.assertEqual("".join(d["Text"] for d in decoded), text)
                for p, d in zip(parts, decoded):
                    self.assertEqual(digits(d["Number"]), digits(to))
                    self.assertEqual(p["length"], len(p["pdu"]) // 2 - 1)
                    if len(parts) > 1:
                        self.assertEqual((d["UDH"]["ID8bit"], d["UDH"]["PartNumber"],
                                          d["UDH"]["AllParts"]), (7, p["part"], len(parts)))


class Refusals(unittest.TestCase):
    # (arguments, exit status, what stderr says; None: stderr stays empty)
    CASES = [
        (["send", "hello"], 2, "no recipient"),
        (["send", "--to", "12a", "hi"], 2, "is not a number"),
        (["send", "--to", "555", "--to", "12a", "hi"], 2, "is not a number"),
        (["send", "--to", "+", "hi"], 2, "has no digits"),
        (["send", "--to", "1" * 21, "hi"], 2, "at most 20"),
        (["send", "--to", "1", "x" * 257], 2, "at most 256"),
        (["send", "--to", "1", "😀" * 128 + "x"], 2, "at most 256"),
        (["send", "--to", "1"], 2, "text is required"),
        (["pdu", "encode", "--to", "+12#3", "hi"], 2, "is not a number"),
        (["pdu", "decode", "--json"], 2, "no PDU given"),
        (["bogus"], 2, ""),
        ([], 2, ""),
        (["--baud", "1234", "--port", "COM9", "status"], 2, "unsupported rate 1234"),
        (["--load", "/nonexistent/messages.txt", "receive"], 2, ""),
        (["--driver", "/nonexistent/smstag-driver", "status"], 1, "cannot load"),
        (["--port", "/nonexistent/tty0", "status"], 1, "cannot open"),
    ] + [(command + ["--help"], 0, None)
         for command in ([], ["send"], ["receive"], ["status"], ["baud"], ["pdu"],
                         ["pdu", "decode"], ["pdu", "encode"], ["modem"], ["demo"])]

    def test_exit_status_and_one_line(self):
        for args, status, said in self.CASES:
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual(rc, status, err)
                if said is None:
                    self.assertEqual(err, "")
                    self.assertIn("Usage:", out)
                else:
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertTrue(err.startswith("smstag: "), err)
                    self.assertIn(said, err)

    def test_a_modem_that_never_answers(self):
        import pty
        master, slave = pty.openpty()  # nobody reads the other side
        try:
            rc, out, err = run("--port", os.ttyname(slave), "--timeout", "2", "status")
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn("does not answer", err)

    def test_boundaries_accepted(self):
        for args in (["send", "--to", "+" + "1" * 20, "x"], ["send", "--to", "1", "x" * 256]):
            with self.subTest(args=args[:3]):
                rc, out, err = run(*args)
                self.assertEqual(rc, 0, err)


class Trace(unittest.TestCase):
    def test_dialogue_with_time_stamps(self):
        rc, out, err = run("--trace", "send", "--to", "123", "hi")
        self.assertEqual(rc, 0, err)
        lines = err.splitlines()
        stamp = re.compile(r"^ *(\d+\.\d{3}) (->|<-) (.*)$")
        times = []
        for line in lines:
            m = stamp.match(line)
            self.assertTrue(m, line)
            times.append(float(m.group(1)))
        self.assertEqual(times, sorted(times))
        said = [" ".join(stamp.match(line).group(2, 3)) for line in lines]
        self.assertIn("-> AT\\r\\n", said)
        self.assertIn("-> AT+CSCA?\\r\\n\\x00", said)
        self.assertIn("<- AT\\r\\r\\nOK\\r\\n", said)  # echo on until ATE0
        self.assertIn("-> AT+CMGS=13\\r", said)
        self.assertIn("<- \\r\\n> ", said)
        self.assertIn("-> 000100039121F300080400680069", said)
        self.assertIn("-> ^Z", said)
        self.assertIn("<- \\r\\n+CMGS: 0\\r\\n\\r\\nOK\\r\\n", said)


class Demo(unittest.TestCase):
    def test_demo(self):
        rc, out, err = run("demo")
        self.assertEqual(rc, 0, err)
        for said in ["operator   CHINA MOBILE", "part 3 of 3, recipient 2 of 2 (13987654321)",
                     "6 of 6 parts accepted", "the virtual modem recorded 6 PDUs, 6 of them accepted",
                     "Shift report: pump 2 back @ full speed, spare parts cost 48€.",
                     "二号泵压力过高，请尽快检查。", "FLASH: line 3 stopped",
                     "4 messages received; the modem's storage now holds 0 entries",
                     # The message stored last part first, joined whole.
                     "\nMaintenance plan for week 12. Monday: replace the filter cartridges on "
                     "lines 1 and 2, check the seals of the main valve and log the pressure every "
                     "hour. Tuesday: calibrate the level sensors in tanks A to D against the "
                     "reference gauge; expect each tank to be offline for about forty minutes. "
                     "Wednesday: firmware update of the panel in hall 3, to be done after the late "
                     "shift. Thursday and Friday: normal operation, but keep the spare motor "
                     "ready. Questions to the control room, extension 2210.\n",
                     "PLC_Close returned"]:
            self.assertIn(said, out)


class Driver(unittest.TestCase):
    """The library is taken from the tool's own folder, or from --driver PATH."""

    def test_next_to_the_tool_or_named(self):
        windows = SMSTAG.endswith(".exe")
        library = os.path.join(os.path.dirname(SMSTAG),
                               "smstag.dll" if windows else "libsmstag.so")
        named = "Z:" + library.replace("/", "\\") if windows else library
        with tempfile.TemporaryDirectory() as folder:
            tool = shutil.copy(SMSTAG, folder)
            rc, out, err = run("status", tool=tool)
            self.assertEqual((rc, out), (1, ""))
            self.assertEqual(err.count("\n"), 1, err)
            self.assertIn("cannot load", err)
            rc, out, err = run("--driver", named, "send", "--to", "123", "hi", tool=tool)
            self.assertEqual(rc, 0, err)
            self.assertIn("1 of 1 parts accepted", out)
            shutil.copy(library, folder)
            rc, out, err = run("status", "--json", tool=tool)
            self.assertEqual(rc, 0, err)
            self.assertTrue(json.loads(out)["answers"])


class Pty(unittest.TestCase):
    """smstag modem --pty in one process, smstag --port on its slave in another."""

    MODEM = SMSTAG

    def setUp(self):
        self.joined = "Über die Leitung: " * 12
        self.parts, self.ref = deliver_pdus("+8613512345678", self.joined)
        self.assertGreater(len(self.parts), 1)
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
            f.write("+8613912345678 Hello @ pty €\n" + "\n".join(self.parts) + "\n")
        self.load = f.name
        self.modem = subprocess.Popen([self.MODEM, "modem", "--pty", "--load", self.load],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.modem.stdout], [], [], 30)
        self.assertTrue(ready, "the modem printed no path")
        self.path = self.modem.stdout.readline().decode().strip()
        self.assertTrue(self.path.startswith("/dev/"), self.path)
        self.port = self.path

    def tearDown(self):
        self.modem.terminate()  # its own pid; it stops at SIGTERM
        try:
            self.assertEqual(self.modem.wait(timeout=30), 0)
        finally:
            if self.modem.poll() is None:
                self.modem.kill()
            self.modem.stdout.close()
            self.modem.stderr.close()
            os.unlink(self.load)

    def test_send_and_receive_through_the_serial_path(self):
        port = ["--port", self.port, "--baud", "9600", "--read-wait", "100"]
        rc, out, err = run(*(port + ["receive", "--json"]))
        self.assertEqual(rc, 0, err)
        got = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(m["key"], m["sender"], m["text"]) for m in got],
                         [(1, "8613912345678", "Hello @ pty €"),
                          (500 + self.ref, "8613512345678", self.joined)])
        text = "Über die serielle Leitung, 经过串口 " * 3
        rc, out, err = run(*(port + ["send", "--json", "--to", "+8613912345678", text]))
        self.assertEqual(rc, 0, err)
        result = json.loads(out)
        self.assertEqual(result["accepted"], result["total"])
        self.assertEqual("".join(decode_submit(p["pdu"])["Text"] for p in result["results"]), text)
        # The modem's storage was emptied by the first run: the driver deleted what it read.
        rc, out, err = run(*(port + ["receive"]))
        self.assertEqual((rc, out), (0, "no messages\n"), err)


class WineSmoke(unittest.TestCase):
    """The Windows build under wine: one send and one receive, and the DLL's version resource."""

    def test_version_resource(self):
        rc, out, err = run("--version")
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"driver .*smstag\.dll, file version \d+\.\d+\.\d+\.0\n")

    def test_send(self):
        text = "Grüße aus Windows, 你好 " * 4
        rc, out, err = run("send", "--json", "--to", "+8613912345678", "--to", "10086", text)
        self.assertEqual(rc, 0, err)
        result = json.loads(out)
        self.assertEqual((result["parts"], result["accepted"], result["total"]), (2, 4, 4))
        for r in ("+8613912345678", "10086"):
            mine = [p["pdu"] for p in result["results"] if p["number"] == r]
            self.assertEqual("".join(decode_submit(p)["Text"] for p in mine), text)

    def test_receive(self):
        # A file name outside the ANSI code page: the tool takes names in UTF-8 too.
        with tempfile.NamedTemporaryFile("w", suffix="-nachrichten-ü-消息.txt", delete=False,
                                         encoding="utf-8") as f:
            f.write("+8613912345678 Pump @ 48€\n+8613700001111 二号泵压力过高\n")
        try:
            rc, out, err = run("--load", f.name, "receive", "--json")
        finally:
            os.unlink(f.name)
        self.assertEqual(rc, 0, err)
        self.assertEqual([(m["key"], m["text"]) for m in map(json.loads, out.splitlines())],
                         [(1, "Pump @ 48€"), (2, "二号泵压力过高")])


class WineComPort(Pty):
    """The Windows build's serial path (CreateFile, SetCommState, SetCommTimeouts) under
    wine: a COM port of the wine prefix linked to the Linux tool's pseudo-terminal modem."""

    MODEM = os.environ.get("SMSTAG_PTY_MODEM", "")

    def setUp(self):
        super().setUp()
        prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
        number = 100 + os.getpid() % 150  # not a port another run of this test uses
        self.link = os.path.join(prefix, "dosdevices", "com%d" % number)
        os.symlink(self.path, self.link)
        self.port = "COM%d" % number

    def tearDown(self):
        os.unlink(self.link)
        super().tearDown()


if __name__ == "__main__":
    # A missing modem server is a failure: make test builds it before this runs.
    if sys.argv[1:] == ["WineComPort"] and not os.access(WineComPort.MODEM, os.X_OK):
        print("FAIL: no Linux smstag at %r to serve the modem (build the linux-i386 preset first)"
              % WineComPort.MODEM)
        sys.exit(1)
    unittest.main(verbosity=2)
