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
import errno
import fcntl
import json
import os
import re
import select
import pty
import shutil
import signal
import subprocess
import sys
import struct
import tempfile
import time
import unittest

import gammu

from pty_modem import PtyModem
from script_modem import ScriptModem

SMSTAG = os.environ["SMSTAG"]
EMULATOR = os.environ.get("SMSTAG_EMULATOR", "").split()
VECTORS = os.environ.get("SMSTAG_VECTORS", "")
# A silent modem is waited for at most this long by each run.
RUN_LIMIT_S = 120
TIOCGEXCL = 0x80045440  # Linux: whether TIOCEXCL holds a terminal


def run(*args, stdin=b"", tool=SMSTAG):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    args = [a.encode("utf-8", "surrogateescape") if isinstance(a, str) else a for a in args]
    p = subprocess.run(EMULATOR + [tool] + args, input=stdin, capture_output=True,
                       timeout=RUN_LIMIT_S, env=env)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8", "replace")


def json_lines(out):
    """Every line of stdout is one JSON object."""
    lines = [json.loads(line) for line in out.splitlines()]
    for line in lines:
        if not isinstance(line, dict):
            raise AssertionError("not one object a line: %r" % out)
    return lines


def send_result(out):
    """send --json: the cost first, then the outcome."""
    lines = json_lines(out)
    if len(lines) != 2 or list(lines[0]) != ["cost"]:
        raise AssertionError("not a cost line and an outcome: %r" % out)
    return lines[1]


def digits(number):
    return number.lstrip("+")


def decode_submit(pdu_hex):
    return gammu.DecodePDU(bytes.fromhex(pdu_hex), SMSC=True)


def utf16_units(text):
    data = text.encode("utf-16-le")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def part_count(text):
    """Parts of 67 units, 66 where the 67th is a high surrogate: TS 23.040 keeps a
    character whole within one segment."""
    units = utf16_units(text)
    if len(units) <= 70:
        return 1
    start = parts = 0
    while start < len(units):
        n = min(67, len(units) - start)
        if n == 67 and 0xD800 <= units[start + 66] <= 0xDBFF:
            n = 66
        start += n
        parts += 1
    return parts


def part_units(pdu_hex):
    """The UCS-2 units of one SMS-SUBMIT part as the driver writes it."""
    o = bytes.fromhex(pdu_hex)
    i = 1 + o[0] + 2  # SMSC, first octet, TP-MR
    i += 2 + (o[i] + 1) // 2 + 2  # TP-DA, TP-PID, TP-DCS
    udl = o[i]
    ud = o[i + 1:i + 1 + udl]
    if o[1 + o[0]] & 0x40:
        ud = ud[ud[0] + 1:]
    return [int.from_bytes(ud[k:k + 2], "big") for k in range(0, len(ud), 2)]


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
        (["+8613912345678"], "😀" * 40),               # 80 units: 66 + 14, no pair cut
        (["10086"], "😀" * 67),                        # 134 units: three parts, not two
        (["+8613912345678", "10086"], "x" * 70),
        (["13800138000"], "报警" + "y" * 69),
        (["+491701234567", "+8613912345678", "112"], "Grüße 😀 " * 20 + "Ende"),
        (["+" + "1" * 20], "z" * 256),
        # Written with the national prefix: sent as dialled (type 0x81).
        (["0171234567", "8613912345678"], "Hallo"),
    ]

    def test_parts_reach_the_modem_as_sent(self):
        for to, text in self.CASES:
            with self.subTest(to=to, units=len(text.encode("utf-16-le")) // 2):
                args = ["send", "--json"]
                for r in to:
                    args += ["--to", r]
                rc, out, err = run(*(args + [text]))
                self.assertEqual(rc, 0, err)
                result = send_result(out)
                parts = part_count(text)
                self.assertEqual(json_lines(out)[0], {"cost": {
                    "characters": len(text), "units": len(utf16_units(text)),
                    "sms_per_recipient": parts, "recipients": len(to), "sms": parts * len(to)}})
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
                    for p in mine:  # every part holds whole characters only
                        units = part_units(p["pdu"])
                        self.assertFalse(0xD800 <= units[-1] <= 0xDBFF, p["pdu"])
                        self.assertFalse(0xDC00 <= units[0] <= 0xDFFF, p["pdu"])
                    for p, d in zip(mine, decoded):
                        # International with or without the "+"; as written after a 0.
                        self.assertEqual(d["Number"], r if r[0] == "0" else "+" + digits(r))
                        self.assertEqual(p["number"], r)
                        if parts > 1:
                            self.assertEqual(d["UDH"]["PartNumber"], p["part"])
                            self.assertEqual(d["UDH"]["AllParts"], parts)
                            concat_refs.add(d["UDH"]["ID8bit"])
                    self.assertEqual("".join(d["Text"] for d in decoded), text)
                    # pdu encode is the same codec with the same set-up.
                    rc, enc, err = run("pdu", "encode", "--json", "--to", r, text)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual([e["pdu"] for e in json_lines(enc)], [p["pdu"] for p in mine])
                self.assertLessEqual(len(concat_refs), 1, "recipients got different references")

    def test_text_from_standard_input(self):
        # As with gammu sendsms: echo hi | smstag send --to 123. One final line end goes.
        for stdin, text in [(b"hi\n", "hi"), ("Grüße 😀\r\n".encode(), "Grüße 😀"),
                            (b"two\nlines\n", "two\nlines")]:
            with self.subTest(stdin=stdin):
                rc, out, err = run("send", "--to", "123", "--json", stdin=stdin)
                self.assertEqual(rc, 0, err)
                pdus = [p["pdu"] for p in send_result(out)["results"]]
                self.assertEqual("".join(decode_submit(p)["Text"] for p in pdus), text)

    def test_progress_lines(self):
        rc, out, err = run("send", "--to", "111", "--to", "222", "w" * 100)
        self.assertEqual(rc, 0, err)
        # The cost comes first, before anything is sent.
        self.assertTrue(out.startswith(
            "each recipient gets 2 SMS (100 characters in UCS-2: 70 in one SMS, 67 a part when "
            "split), 4 SMS to 2 recipients\npart 1 of 2,"), out)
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
            # Storage from index 0, so that the keys start at 1.
            rc, out, err = run("--first-index", "0", "--load", f.name, "receive", "--json")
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

    def test_eight_bit_data_as_hex(self):
        # An 8-bit single message (the UDL's four octets), then a text, then a two-part
        # 8-bit message made by libgammu.
        single = "0791448720003023040C914497035896180004422101019012400405000102"
        ref = 0x2A
        data = [bytes(range(0, 120)), bytes(range(200, 256))]
        joined = ["0791448720003023440C914497035896180004422101019012 40%02X050003%02X02%02X%s"
                  .replace(" ", "") % (6 + len(d), ref, seq + 1, d.hex().upper())
                  for seq, d in enumerate(data)]
        self.assertEqual([gammu.DecodePDU(bytes.fromhex(p), SMSC=True)["UDH"]["PartNumber"]
                          for p in joined], [1, 2])
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
            f.write("\n".join([single, "+123 hello"] + joined) + "\n")
        try:
            rc, out, err = run("--first-index", "0", "--load", f.name, "receive", "--json")
            self.assertEqual(rc, 0, err)
            got = [json.loads(line) for line in out.splitlines()]
            self.assertEqual([(m["key"], m.get("data"), m.get("text")) for m in got],
                             [(1, "05000102", None), (2, None, "hello"),
                              (500 + ref, (data[0] + data[1]).hex().upper(), None)])
            rc, out, err = run("--load", f.name, "receive")
            self.assertEqual(rc, 0, err)
            self.assertIn("\n8-bit data (hex): 05000102\n", out)
        finally:
            os.unlink(f.name)

    def test_json_escapes_what_a_text_holds(self):
        # Quotes, a backslash, a tab, a line break and a character outside the BMP, each
        # message still one JSON object on one line.
        text = 'say "hi" \\ to\tall\nnow 😀'
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
            f.write("+123 " + text.replace("\\", "\\\\").replace("\n", "\\n") + "\n+456 two\n")
        try:
            rc, out, err = run("--load", f.name, "receive", "--json")
        finally:
            os.unlink(f.name)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), 2, out)
        self.assertEqual([json.loads(line)["text"] for line in lines], [text, "two"])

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
        # The STATUS tag's figures just after the open: the modem answered, no
        # request yet, no refusal yet (65535).
        figures = {"modem": 1, "signal": 23, "requests_waiting": 0, "requests_sent": 0,
                   "requests_given_up": 0, "latest_refusal": 65535, "messages_for_host": 0,
                   "messages_left_in_modem": 0, "incomplete_delivered": 0, "retries": 0}
        self.assertEqual(json.loads(out), {"modem": "answers", "answers": True, "signal": 23,
                                           "dbm": -67,
                                           "operator": "CHINA MOBILE", "smsc": "+8613800100500",
                                           "sim": "ready", "figures": figures})
        rc, out, err = run("status")
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"signal +\[#######\.\.\.\] 23 of 31 \(-67 dBm\)")
        self.assertRegex(out, r"\n  modem +1  \(answered the latest initialisation\)\n"
                              r"  signal +23\n  requests waiting +0\n  requests sent +0\n"
                              r"  requests given up +0\n  latest refusal +65535  \(none yet\)\n"
                              r"  messages for the host +0\n  messages left in modem +0\n"
                              r"  incomplete delivered +0\n  retries +0\n$")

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
        for rate, status, answer in [("9600", 0, {"rate": 9600, "accepted": True, "reply": "OK"}),
                                     ("12345", 1, {"error": "the modem refused 12345 baud: ERROR",
                                                   "port": None, "rate": 12345,
                                                   "accepted": False, "reply": "ERROR"})]:
            with self.subTest(rate=rate, json=True):
                rc, out, err = run("baud", rate, "--json")
                self.assertEqual(rc, status, err)
                self.assertEqual(json.loads(out), answer)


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
        self.assertIn("PDU 2 is not an SMS PDU: it ends too early", err)

    def test_decode_what_encode_prints(self):
        # SMS-SUBMIT: pdu decode reads what pdu encode writes, part by part, and says so.
        text = "Grüße 😀 " * 12
        rc, out, err = run("pdu", "encode", "--json", "--ref", "9", "--to", "+4912345", text)
        self.assertEqual(rc, 0, err)
        parts = json_lines(out)
        got = ""
        for p in parts:
            rc, out, err = run("pdu", "decode", "--json", p["pdu"])
            self.assertEqual(rc, 0, err)
            d = json.loads(out)
            self.assertEqual((d["kind"], d["recipient"], d["recipient_type"], d["dcs"]),
                             ("SMS-SUBMIT", "+4912345", 0x91, 8))
            self.assertEqual(d["concat"], {"ref": 9, "total": len(parts), "seq": p["part"]})
            got += d["text"]
        self.assertEqual(got, text)
        # One made by libgammu with a relative validity period (TP-VPF 10) and 7-bit text.
        sms = gammu.EncodeSMS({"Class": -1, "Unicode": False,
                               "Entries": [{"ID": "Text", "Buffer": "Hello @ gammu"}]})[0]
        sms.update(Number="+8613912345678", SMSC={"Location": 0, "Number": "+8613800100500"},
                   Type="Submit")
        pdu = gammu.EncodePDU(sms, "Submit").hex().upper()
        self.assertEqual(int(pdu[18:20], 16) & 0x18, 0x10, "libgammu wrote no validity period")
        rc, out, err = run("pdu", "decode", "--json", pdu)
        self.assertEqual(rc, 0, err)
        d = json.loads(out)
        self.assertEqual((d["kind"], d["recipient"], d["smsc"], d["text"]),
                         ("SMS-SUBMIT", "+8613912345678", "+8613800100500", "Hello @ gammu"))
        rc, out, err = run("pdu", "decode", pdu)
        self.assertIn("kind            SMS-SUBMIT\n", out)
        self.assertIn("recipient       +8613912345678 (type 0x91)\n", out)

    def test_decode_time_zone_and_address_types_agree(self):
        # (PDU, time zone): TS 23.040 9.2.3.11 quarters of an hour, bit 3 the sign.
        for pdu, zone in [
            ("0791448720003023040C914497035896180004422101019012400405000102", "+01:00"),
            ("0891214365870921F30405812143F500004210518003002305C8329BFD06", "+08:00"),
            ("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37",
             "+02:00"),
            ("0791448720003023040C914497035896180000422101019012490548656C6C6F", "-03:30"),
        ]:
            with self.subTest(pdu=pdu):
                rc, out, err = run("pdu", "decode", "--json", pdu)
                self.assertEqual(rc, 0, err)
                d = json.loads(out)
                self.assertEqual(d["kind"], "SMS-DELIVER")
                if zone:
                    self.assertEqual(d["time_zone"], zone)
                rc, text, err = run("pdu", "decode", pdu)
                self.assertEqual(rc, 0, err)
                self.assertIn("time stamp      %s %s\n" % (d["timestamp"], d["time_zone"]), text)
                # The text gives the same address type as JSON, in hex.
                m = re.search(r"^sender +\S+ \(type 0x([0-9A-F]{2})\)$", text, re.M)
                self.assertEqual(int(m.group(1), 16), d["sender_type"])
                m = re.search(r"^service centre +\S+ \(type 0x([0-9A-F]{2})\)$", text, re.M)
                self.assertEqual(int(m.group(1), 16), d["smsc_type"])

    def test_decode_failures_each_say_what(self):
        # (hex, what stderr says): bad hex apart from a PDU that is no SMS.
        for hex_, said in [("00G1", "PDU 1 is not hex at offset 2"),
                           ("0001x", "PDU 1 is not hex at offset 4"),
                           ("001", "PDU 1 has an odd number of hex digits (3)"),
                           ("0002", "PDU 1 is not an SMS PDU (neither SMS-DELIVER nor SMS-SUBMIT)"),
                           ("07911326040000F0", "PDU 1 is not an SMS PDU: it ends too early"),
                           ("000100", "PDU 1 is not an SMS PDU: it ends too early")]:
            with self.subTest(hex=hex_):
                rc, out, err = run("pdu", "decode", hex_)
                self.assertEqual((rc, out), (1, ""))
                self.assertEqual(err, "smstag: " + said + "\n")

    def test_encode(self):
        for to, text in [("+8613912345678", "Hi 你好"), ("5551234", "€" * 71), ("+1", "")]:
            with self.subTest(to=to, text=text):
                rc, out, err = run("pdu", "encode", "--json", "--ref", "7", "--to", to, text)
                self.assertEqual(rc, 0, err)
                parts = json_lines(out)
                self.assertEqual([p["part"] for p in parts], list(range(1, len(parts) + 1)))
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
        (["send", "--to", "1", "😀" * 128 + "x"], 2, "the text is 129 characters (257 UCS-2 "
         "units; a character outside the BMP takes two); a message carries at most 256 units"),
        (["send", "--to", "1", "😀" * 129], 2, "the text is 129 characters (258 UCS-2 units"),
        (["send", "--to", "1"], 2, "no text: give it after the options or on standard input"),
        # Malformed UTF-8 is refused with the offset of its first bad byte, never sent.
        (["send", "--to", "1", b"ab\xC0\xAF"], 2,
         "the text is not valid UTF-8 at byte offset 2 (0xC0)"),
        (["pdu", "encode", "--to", "1", b"\xF4\x90\x80\x80"], 2,
         "the text is not valid UTF-8 at byte offset 0 (0xF4)"),
        (["pdu", "encode", "--to", "1", b"ok \xED\xA0\x80"], 2,
         "the text is not valid UTF-8 at byte offset 3 (0xED)"),
        (["pdu", "encode", "--to", "1", b"\xE2\x82"], 2, "not valid UTF-8 at byte offset 0"),
        (["modem", "--port", "/dev/null"], 2, "--port does not go with modem"),
        (["--load", "MALFORMED", "receive"], 2, "expected a PDU in hex, or a sender and a text"),
        (["--load", "BADUTF8", "receive"], 2, ":1: the text is not valid UTF-8 at byte offset 1"),
        (["--load", "MALFORMED", "--port", "/dev/null", "status"], 2,
         "--load fills the virtual modem's storage"),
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

    def setUp(self):
        files = {"MALFORMED": b"+123 fine\nnot-a-pdu-nor-a-message\n", "BADUTF8": b"+1 a\xC0\xAFb\n"}
        self.files = {}
        for name, content in files.items():
            with tempfile.NamedTemporaryFile("wb", suffix=".txt", delete=False) as f:
                f.write(content)
            self.files[name] = f.name

    def tearDown(self):
        for path in self.files.values():
            os.unlink(path)

    def test_exit_status_and_one_line(self):
        for args, status, said in self.CASES:
            with self.subTest(args=args):
                rc, out, err = run(*[self.files.get(a, a) if isinstance(a, str) else a
                                     for a in args])
                self.assertEqual(rc, status, err)
                if said is None:
                    self.assertEqual(err, "")
                    self.assertIn("Usage:", out)
                else:
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertTrue(err.startswith("smstag: "), err)
                    self.assertIn(said, err)
                    # One voice: a lower-case start and no final full stop.
                    self.assertFalse(err[len("smstag: ")].isupper(), err)
                    self.assertFalse(err.endswith(".\n"), err)
                    # With --json the same failure is one object on stdout, nothing else.
                    rc_json, out, err_json = run(*[self.files.get(a, a) if isinstance(a, str)
                                                   else a for a in args + ["--json"]])
                    self.assertEqual((rc_json, err_json), (rc, err))
                    (got,) = json_lines(out)
                    self.assertEqual(got["error"], err[len("smstag: "):-1])
                    port = args[args.index("--port") + 1] if "--port" in args else None
                    self.assertIn(got.pop("port"), (None, port))
                    self.assertEqual(list(got), ["error"])

    def test_global_options_before_or_after_the_command(self):
        # (arguments): the same outcome whichever side of the command an option stands.
        for before, after in [
            (["--json", "status"], ["status", "--json"]),
            (["--timeout", "5", "--json", "pdu", "encode", "--to", "1", "hi"],
             ["pdu", "encode", "--to", "1", "hi", "--json", "--timeout", "5"]),
            (["--json", "send", "--to", "1", "hi"], ["send", "--to", "1", "--json", "hi"]),
        ]:
            with self.subTest(args=before):
                rc1, out1, err1 = run(*before)
                rc2, out2, err2 = run(*after)
                self.assertEqual((rc1, rc2), (0, 0), err1 + err2)
                self.assertEqual(json.loads(out1.splitlines()[0]),
                                 json.loads(out2.splitlines()[0]))
        rc, out, err = run("status", "--trace")
        self.assertEqual(rc, 0, err)
        self.assertIn("-> AT\\r\\n", err)
        rc, out, err = run("receive", "--port", "/nonexistent/tty0")
        self.assertEqual(rc, 1)
        self.assertIn("cannot open /nonexistent/tty0", err)

    def test_every_help_lists_the_global_options(self):
        for command in ([], ["send"], ["receive"], ["status"], ["baud"], ["pdu"],
                        ["pdu", "decode"], ["pdu", "encode"], ["modem"], ["demo"]):
            with self.subTest(command=command):
                rc, out, err = run(*(command + ["--help"]))
                self.assertEqual(rc, 0, err)
                for option in ("--json", "--trace", "--port", "--baud", "--timeout", "--driver",
                               "--read-wait"):
                    self.assertRegex(out, r"\n +%s\b" % option)

    def test_boundaries_accepted(self):
        for args in (["send", "--to", "+" + "1" * 20, "x"], ["send", "--to", "1", "x" * 256]):
            with self.subTest(args=args[:3]):
                rc, out, err = run(*args)
                self.assertEqual(rc, 0, err)


class RealPort(unittest.TestCase):
    """The tool on a serial port, as a person meets one: a modem that never answers, one
    left at the prompt, a port another program holds, a SIM that cannot serve, a signal
    the modem cannot measure, Ctrl-C during a send."""

    PORT = ["--read-wait", "100"]

    def silent_port(self):
        master, slave = pty.openpty()  # nobody reads the other side
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        return os.ttyname(slave)

    def script_modem(self, **kwargs):
        modem = ScriptModem(**kwargs)
        self.addCleanup(modem.close)
        return modem

    def test_a_modem_that_never_answers(self):
        # Every command: one line on stderr, and with --json one object on stdout that
        # says the same (send's cost line before it).
        path = self.silent_port()
        for command, as_json in [(["status"], False), (["status"], True),
                                 (["send", "--to", "1", "hi"], False),
                                 (["send", "--to", "1", "hi"], True),
                                 (["receive"], True), (["baud", "9600"], True)]:
            with self.subTest(command=command, json=as_json):
                start = time.monotonic()
                rc, out, err = run(*(["--port", path, "--timeout", "1"] + self.PORT + command
                                     + (["--json"] if as_json else [])))
                # No sooner than the time it was given.
                self.assertGreaterEqual(time.monotonic() - start, 1.0)
                self.assertEqual(rc, 1, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn("does not answer", err)
                lines = json_lines(out) if as_json else []
                if command[0] == "send" and as_json:
                    self.assertEqual(list(lines.pop(0)), ["cost"])
                if as_json:
                    self.assertEqual(lines, [{"error": err[len("smstag: "):-1], "port": path,
                                              "answers": False}])
                else:
                    self.assertNotIn("{", out)

    def test_a_modem_left_at_the_prompt(self):
        # The virtual modem on a pseudo-terminal, left waiting for a PDU's text by a
        # client that went away: ESC first, then the commands.
        modem = PtyModem([SMSTAG, "modem"])
        try:
            fd = os.open(modem.path, os.O_RDWR | os.O_NOCTTY)
            try:
                os.write(fd, b"AT+CMGS=20\r")
                got = b""
                while b"> " not in got:
                    ready, _, _ = select.select([fd], [], [], 30)
                    self.assertTrue(ready, "no prompt: %r" % got)
                    got += os.read(fd, 100)
            finally:
                os.close(fd)
            rc, out, err = run(*(["--port", modem.path, "--timeout", "20", "--trace"] + self.PORT
                                 + ["status", "--json"]))
            self.assertEqual(rc, 0, err)
            self.assertEqual(json_lines(out)[0]["operator"], "CHINA MOBILE")
            self.assertRegex(err.splitlines()[0], r" -> \\x1B$")
        finally:
            self.assertEqual(modem.stop(), 0)

    def test_a_port_in_use(self):
        # (who holds it, what the tool says): a program with the device's lock; another
        # smstag, on the virtual modem's pseudo-terminal.
        path = self.silent_port()
        holder = os.open(path, os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            said = "%s is in use by another program (it holds the device's lock)" % path
            rc, out, err = run("--port", path, "status")
            self.assertEqual((rc, out, err), (3, "", "smstag: " + said + "\n"))
            rc, out, err = run("--port", path, "send", "--json", "--to", "1", "hi")
            self.assertEqual(rc, 3, err)
            self.assertEqual(json_lines(out)[1:], [{"error": said, "port": path}])
        finally:
            os.close(holder)

        modem = PtyModem([SMSTAG, "modem"])
        follower = subprocess.Popen(EMULATOR + [SMSTAG, "--port", modem.path] + self.PORT
                                    + ["receive", "--follow"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            ready, _, _ = select.select([follower.stderr], [], [], 30)
            self.assertTrue(ready)
            self.assertIn(b"waiting for messages", follower.stderr.readline())
            rc, out, err = run("--port", modem.path, "status", "--json")
            self.assertEqual(rc, 3, err)
            self.assertEqual(json_lines(out), [{"error": "%s is in use by another program (it "
                                                "holds the device's lock)" % modem.path,
                                                "port": modem.path}])
            # TIOCEXCL too, for programs that take no lock (root passes it).
            self.assertEqual(self.exclusive(modem.path), True)
            follower.send_signal(signal.SIGINT)
            self.assertEqual(follower.wait(30), 0)
            # Given back: the modem's side stays open, and the flag would outlive the tool.
            self.assertEqual(self.exclusive(modem.path), False)
            rc, out, err = run("--port", modem.path, "status", "--json")
            self.assertEqual(rc, 0, err)
        finally:
            if follower.poll() is None:
                follower.kill()
                follower.wait()
            follower.stdout.close()
            follower.stderr.close()
            self.assertEqual(modem.stop(), 0)

    @staticmethod
    def exclusive(path):
        try:
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno == errno.EBUSY:
                return True
            raise
        try:
            return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0] != 0
        finally:
            os.close(fd)

    def test_sim_and_signal(self):
        # (CPIN answer, CSQ answer, exit status, sim, signal line, JSON signal and dbm)
        for cpin, csq, status, sim, signal_line, values in [
            ("+CPIN: READY", "+CSQ: 99,99", 0, "ready",
             "unknown (the modem could not measure it)", (None, None)),
            ("+CPIN: SIM PIN", "+CSQ: 20,99", 4, "SIM PIN required",
             "[######....] 20 of 31 (-73 dBm)", (20, -73)),
            ("+CPIN: SIM PUK", "+CSQ: 0,99", 4, "SIM PUK required",
             "[..........] 0 of 31 (-113 dBm or less)", (0, -113)),
            ("+CME ERROR: 10", "+CSQ: 31,99", 4, "SIM not inserted",
             "[##########] 31 of 31 (-51 dBm)", (31, -51)),
            ("+CME ERROR: SIM failure", "+CSQ: 99,99", 4, "SIM failure",
             "unknown (the modem could not measure it)", (None, None)),
            ("ERROR", "+CSQ: 15,99", 0, None, "[#####.....] 15 of 31 (-83 dBm)", (15, -83)),
            # Above 40 the driver gives 0 too; 32 to 40 it keeps, without a level in dBm.
            ("+CPIN: READY", "+CSQ: 113,99", 0, "ready",
             "unknown (the modem could not measure it)", (None, None)),
            ("+CPIN: READY", "+CSQ: 35,99", 0, "ready", "[##########] 35 of 31", (35, None)),
        ]:
            with self.subTest(cpin=cpin, csq=csq):
                modem = self.script_modem(cpin=cpin, csq=csq)
                port = ["--port", modem.path] + self.PORT
                rc, out, err = run(*(port + ["status"]))
                self.assertEqual(rc, status, err)
                self.assertIn("\nsignal     %s\n" % signal_line, out)
                self.assertIn("\nsim        %s\n" % (sim or "not reported"), out)
                self.assertEqual(err, "smstag: the SIM cannot serve: %s\n" % sim if status else "")
                rc, out, err = run(*(port + ["status", "--json"]))
                self.assertEqual(rc, status, err)
                (got,) = json_lines(out)
                self.assertEqual((got["sim"], got["signal"], got["dbm"]), (sim,) + values)
                self.assertEqual(got.get("error"),
                                 "the SIM cannot serve: %s" % sim if status else None)
                self.assertEqual(modem.lines[0], "AT+CPIN?")  # before the driver's first AT

    def test_a_part_refused_for_now_will_retry(self):
        # Two parts: the network refuses the first for now (congestion), the
        # second for good (unidentified subscriber).
        text = "x" * 100
        for as_json in (False, True):
            with self.subTest(json=as_json):
                modem = self.script_modem(submits=["+CMS ERROR: 42", "+CMS ERROR: 28"])
                rc, out, err = run(*(["--port", modem.path] + self.PORT +
                                     ["send", "--to", "5551234", text] +
                                     (["--json"] if as_json else [])))
                self.assertEqual(rc, 1, err)
                self.assertIn("1 refused for now", err)
                self.assertEqual(len(modem.pdus), 2)
                if as_json:
                    results = send_result(out)["results"]
                    self.assertEqual([(r["accepted"], r["will_retry"]) for r in results],
                                     [(False, True), (False, False)])
                else:
                    self.assertIn("  refused for now: the modem answered +CMS ERROR: 42; "
                                  "will retry\n", out)
                    self.assertIn("  not accepted: the modem answered +CMS ERROR: 28\n", out)

    def test_interrupted_send(self):
        # SIGINT as JSON, SIGTERM as text: the part on the line ends, the rest is not sent.
        for sig, as_json in [(signal.SIGINT, True), (signal.SIGTERM, False)]:
            with self.subTest(signal=sig):
                modem = self.script_modem()
                modem.release.clear()  # the first PDU's answer waits
                modem.answer_later_cmgs = False
                p = subprocess.Popen(EMULATOR + [SMSTAG, "--port", modem.path] + self.PORT
                                     + ["send", "--to", "111", "--to", "222", "x" * 100]
                                     + (["--json"] if as_json else []),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.assertTrue(modem.first_pdu.wait(30))
                    p.send_signal(sig)
                    ready, _, _ = select.select([p.stderr], [], [], 30)
                    self.assertTrue(ready)
                    self.assertIn(b"interrupted: stopping after the part under way",
                                  p.stderr.readline())
                    modem.release.set()
                    out, err = p.communicate(timeout=60)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.communicate()
                self.assertEqual(p.returncode, 130, err)
                self.assertEqual(err.decode(), "smstag: interrupted: 1 of 4 SMS sent\n")
                self.assertEqual(len(modem.pdus), 1)
                if as_json:
                    cost, result = json_lines(out.decode())
                    self.assertEqual(cost["cost"]["sms"], 4)
                    self.assertEqual((result["error"], result["port"], result["interrupted"]),
                                     ("interrupted: 1 of 4 SMS sent", modem.path, True))
                    self.assertEqual([(r["recipient"], r["part"], r["pdu"])
                                      for r in result["results"] if r["accepted"]],
                                     [(1, 1, modem.pdus[0])])
                    self.assertEqual(result["not_sent"], [
                        {"recipient": 1, "number": "111", "part": 2},
                        {"recipient": 2, "number": "222", "part": 1},
                        {"recipient": 2, "number": "222", "part": 2}])
                else:
                    self.assertTrue(out.decode().endswith(
                        "  111: 1 of 2 SMS sent; not sent: part 2\n"
                        "  222: 0 of 2 SMS sent; not sent: part 1, 2\n"), out)

    def test_out_of_time_during_a_send(self):
        # The first PDU's answer never comes: the run ends at its time, says what was not
        # sent, and does not wait out the driver's own patience for the network.
        modem = self.script_modem()
        modem.release.clear()
        rc, out, err = run(*(["--port", modem.path, "--timeout", "2", "--json"] + self.PORT
                             + ["send", "--to", "111", "--to", "222", "hi"]))
        self.assertEqual(rc, 1, err)
        said = "the run's time (--timeout 2) ran out with 0 of 2 SMS sent"
        self.assertEqual(err, "smstag: " + said + "\n")
        cost, result = json_lines(out)
        self.assertEqual((result["error"], result["port"], result["accepted"]),
                         (said, modem.path, 0))
        self.assertEqual(result["not_sent"], [{"recipient": 1, "number": "111", "part": 1},
                                              {"recipient": 2, "number": "222", "part": 1}])
        self.assertEqual(len(modem.pdus), 1)

    def test_interrupted_before_the_modem_answers(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        p = subprocess.Popen(EMULATOR + [SMSTAG, "--port", os.ttyname(slave)] + self.PORT
                             + ["send", "--json", "--to", "111", "hi"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            seen = b""
            while b"AT\r" not in seen:  # the driver's first command: PLC_Init is done
                ready, _, _ = select.select([master], [], [], 30)
                self.assertTrue(ready, seen)
                seen += os.read(master, 100)
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(err.decode(), "smstag: interrupted before the modem answered\n")
        self.assertEqual(json_lines(out.decode())[1:],
                         [{"error": "interrupted before the modem answered",
                           "port": os.ttyname(slave), "interrupted": True}])

    def test_second_interrupt_ends_at_once(self):
        modem = self.script_modem()
        modem.release.clear()  # never answered
        p = subprocess.Popen(EMULATOR + [SMSTAG, "--port", modem.path] + self.PORT
                             + ["send", "--json", "--to", "111", "hi"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertTrue(modem.first_pdu.wait(30))
            p.send_signal(signal.SIGINT)
            ready, _, _ = select.select([p.stderr], [], [], 30)
            self.assertTrue(ready)
            self.assertIn(b"stopping after the part under way", p.stderr.readline())
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, 130)
        self.assertEqual([list(line) for line in json_lines(out.decode())], [["cost"]])


class Trace(unittest.TestCase):
    # The driver's wire-log line: UTC time stamp, the port object, direction, bytes.
    LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (0x[0-9a-f]{8}) "
                      r"(-> .*|<- .+|-- clear)$")

    def test_dialogue_with_time_stamps(self):
        before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        rc, out, err = run("--trace", "send", "--to", "123", "hi")
        self.assertEqual(rc, 0, err)
        lines = err.splitlines()
        for line in lines:
            self.assertRegex(line, self.LINE)
        stamps = [self.LINE.match(line).group(1) for line in lines]
        self.assertEqual(stamps, sorted(stamps))
        first = datetime.datetime.strptime(stamps[0], "%Y-%m-%d %H:%M:%S.%f")
        self.assertLess(abs((first - before).total_seconds()), 60, "not UTC")
        self.assertEqual(len({self.LINE.match(line).group(2) for line in lines}), 1)
        said = [self.LINE.match(line).group(3) for line in lines]
        self.assertIn("-> AT\\r\\n", said)
        self.assertIn("-- clear", said)
        self.assertIn("-> AT+CSCA?\\r\\n\\x00", said)
        self.assertIn("<- AT\\r\\r\\nOK\\r\\n", said)  # echo on until ATE0
        self.assertIn("-> AT+CMGS=13\\r", said)
        self.assertIn("<- \\r\\n> ", said)
        self.assertIn("-> 000100039121F300080400680069", said)
        self.assertIn("-> \\x1A", said)
        self.assertIn("<- \\r\\n+CMGS: 0\\r\\n\\r\\nOK\\r\\n", said)

    def test_the_drivers_wire_log_says_what_the_trace_says(self):
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "wire.log")
            env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", SMSTAG_WIRE_LOG=log)
            p = subprocess.run(EMULATOR + [SMSTAG, "--trace", "send", "--to", "123", "hi"],
                               capture_output=True, timeout=RUN_LIMIT_S, env=env)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(log, "rb") as f:
                logged = f.read().decode("ascii").splitlines()
        traced = p.stderr.decode("ascii").splitlines()
        # The same lines but for the time stamps; the trace may tell a last
        # run of empty reads that the log had not yet told when the device closed.
        strip = [line[24:] for line in traced]
        self.assertGreater(len(logged), 20)
        # Before PLC_Init the tool writes its ESC and reads the answer: the
        # trace's, not the driver's.
        own = strip.index(logged[0][24:])
        self.assertEqual(strip[0].split(" ", 1)[1], "-> \\x1B", strip[:own])
        for line in strip[1:own]:
            self.assertTrue(line.split(" ", 1)[1].startswith("<- "), strip[:own])
        strip = strip[own:]
        self.assertEqual([line[24:] for line in logged], strip[:len(logged)])
        self.assertLessEqual(len(strip) - len(logged), 1, strip[len(logged):])
        for line in logged:
            self.assertRegex(line, self.LINE)


class Demo(unittest.TestCase):
    ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))

    def test_dist_readme_is_plain_text_for_notepad(self):
        # README.txt of the Windows zip, rendered from README.md as make dist does.
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "README.txt")
            subprocess.run([sys.executable, os.path.join(self.ROOT, "scripts", "readme_txt.py"),
                            os.path.join(self.ROOT, "README.md"), target], check=True)
            with open(target, "rb") as f:
                data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "no byte-order mark")
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""), "a line end without CR")
        text = data[3:].decode("utf-8")
        lines = text.split("\r\n")
        self.assertEqual([line for line in lines if len(line) >= 100], [])
        # No Markdown marks, no Linux-only steps; the content is all there.
        for mark in ("`", "**", "|---", "```", "<!--", "## "):
            self.assertNotIn(mark, text)
        self.assertNotRegex(text, r"^\|", "a table row")
        for linux in ("/dev/", "Linux", "pseudo-terminal", "smstag modem"):
            self.assertNotIn(linux, text)
        for said in ["smstag for panel integrators\r\n============================",
                     "The request text (SEND)\r\n-----------------------",
                     "SEND\r\n    tag number: any but -1\r\n    address: 1\r\n",
                     "    offset   0  1  2  3  4  5  6  7  8  9 10 11 12 13\r\n",
                     "smstag.exe --port COM3 --baud 115200 status", "PLC_Init", "你好",
                     "smstag send --to NUMBER [--to NUMBER ...] [TEXT]\r\n    writes the request"]:
            self.assertIn(said, text)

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
    PTY_FLAG = []

    def setUp(self):
        self.joined = "Über die Leitung: " * 12
        self.parts, self.ref = deliver_pdus("+8613512345678", self.joined)
        self.assertGreater(len(self.parts), 1)
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
            f.write("+8613912345678 Hello @ pty €\n" + "\n".join(self.parts) + "\n")
        self.load = f.name
        # "modem" alone serves the pseudo-terminal; --pty is still taken. Storage
        # from index 0: the first message's key is 1.
        self.modem = PtyModem([self.MODEM, "modem", "--first-index", "0", "--load", self.load]
                              + self.PTY_FLAG)
        self.path = self.modem.path
        self.port = self.path

    def tearDown(self):
        try:
            self.assertEqual(self.modem.stop(), 0)
        finally:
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
        result = send_result(out)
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
        result = send_result(out)
        self.assertEqual((result["parts"], result["accepted"], result["total"]), (2, 4, 4))
        for r in ("+8613912345678", "10086"):
            mine = [p["pdu"] for p in result["results"] if p["number"] == r]
            self.assertEqual("".join(decode_submit(p)["Text"] for p in mine), text)

    def test_no_modem_command_and_errors_in_words(self):
        rc, out, err = run("--help")
        self.assertEqual(rc, 0, err)
        self.assertNotRegex(out, r"\n +modem\b")
        rc, out, err = run("modem")
        self.assertEqual(rc, 2)
        self.assertEqual(err.count("\n"), 1, err)
        # FormatMessageW's words, not only a number.
        rc, out, err = run("--port", "COM199", "status")
        self.assertEqual((rc, out), (1, ""))
        self.assertRegex(err, r"^smstag: cannot open COM199: [A-Z][a-z]+ [a-z]+")
        self.assertNotIn("(error", err)
        with tempfile.TemporaryDirectory() as folder:
            tool = shutil.copy(SMSTAG, folder)
            rc, out, err = run("status", tool=tool)
            self.assertEqual(rc, 1)
            self.assertRegex(err, r"cannot load .*smstag\.dll: [A-Z][a-z]+ [a-z]+")

    def test_receive(self):
        # A file name outside the ANSI code page: the tool takes names in UTF-8 too.
        with tempfile.NamedTemporaryFile("w", suffix="-nachrichten-ü-消息.txt", delete=False,
                                         encoding="utf-8") as f:
            f.write("+8613912345678 Pump @ 48€\n+8613700001111 二号泵压力过高\n")
        try:
            # Storage from index 0: keys 1 and 2.
            rc, out, err = run("--first-index", "0", "--load", f.name, "receive", "--json")
        finally:
            os.unlink(f.name)
        self.assertEqual(rc, 0, err)
        self.assertEqual([(m["key"], m["text"]) for m in map(json.loads, out.splitlines())],
                         [(1, "Pump @ 48€"), (2, "二号泵压力过高")])


class WineComPort(Pty):
    """The Windows build's serial path (CreateFile, SetCommState, SetCommTimeouts) under
    wine: a COM port of the wine prefix linked to the Linux tool's pseudo-terminal modem."""

    MODEM = os.environ.get("SMSTAG_PTY_MODEM", "")
    PTY_FLAG = ["--pty"]

    def setUp(self):
        super().setUp()
        prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
        # The first number no other run holds: making the link is the claim. Below 199,
        # which WineSmoke needs absent.
        for number in range(100, 199):
            self.link = os.path.join(prefix, "dosdevices", "com%d" % number)
            try:
                os.symlink(self.path, self.link)
                break
            except FileExistsError:
                continue
        else:
            super().tearDown()
            self.fail("every COM port from COM100 to COM198 is taken")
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
