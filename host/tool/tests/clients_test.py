#!/usr/bin/python3
"""Real SMS software against `smstag modem --pty`: gammu (connection = at) and
smstools' smsd with its default modem settings, each with its own configuration
in a temporary folder. Run one case class: clients_test.py Gammu

SMSTAG: the tool. libgammu (python3-gammu) makes the stored PDUs of one message
and decodes what the clients submitted, as the independent oracle.
"""
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import gammu

from pty_modem import PtyModem

SMSTAG = os.environ["SMSTAG"]
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
# No run of a client may take longer than this.
RUN_LIMIT_S = 180

GSM_SENDER, GSM_TEXT = "+8613912345678", "Hello @ pty € [x]"
UCS2_SENDER, UCS2_TEXT = "+8613700001111", "二号泵压力过高 ✓"
LONG_SENDER, LONG_TEXT = "+8613512345678", "Über die Leitung, Teil für Teil: " * 7


def long_pdus():
    """The concatenated message as libgammu makes it: SMS-DELIVER PDUs, service centre first."""
    msgs = gammu.EncodeSMS({"Entries": [{"ID": "ConcatenatedTextLong", "Buffer": LONG_TEXT}]})
    when = datetime.datetime(2024, 5, 6, 7, 8, 9)
    out = []
    for m in msgs:
        m.update(Number=LONG_SENDER, SMSC={"Location": 0, "Number": "+8613800100500"},
                 DateTime=when, SMSCDateTime=when, Type="Deliver")
        out.append(gammu.EncodePDU(m, "Deliver").hex().upper())
    return out


def join_submitted(record):
    """(number, text) of each message in the modem's record of accepted PDUs, parts joined."""
    messages, parts = [], {}
    for line in record:
        entry = json.loads(line)
        if not entry["accepted"]:
            continue
        d = gammu.DecodePDU(bytes.fromhex(entry["pdu"]), SMSC=True)
        udh = d.get("UDH", {})
        if udh.get("AllParts", -1) > 1:
            key = (d["Number"], udh["ID8bit"], udh["ID16bit"])
            parts.setdefault(key, {})[udh["PartNumber"]] = d["Text"]
            if len(parts[key]) == udh["AllParts"]:
                messages.append((d["Number"], "".join(t for _, t in sorted(parts[key].items()))))
        else:
            messages.append((d["Number"], d["Text"]))
    return messages


class ModemCase(unittest.TestCase):
    """A modem on a pseudo-terminal holding the three messages, and a temporary folder."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="smstag-clients-")
        self.long_parts = long_pdus()
        self.assertGreater(len(self.long_parts), 1)
        load = os.path.join(self.dir, "messages.txt")
        with open(load, "w", encoding="utf-8") as f:
            f.write("%s %s\n%s %s\n" % (GSM_SENDER, GSM_TEXT, UCS2_SENDER, UCS2_TEXT))
            f.write("\n".join(self.long_parts) + "\n")
        self.record = os.path.join(self.dir, "sent.jsonl")
        self.modem = PtyModem(
            [SMSTAG, "modem", "--pty", "--load", load, "--record", self.record])
        self.path = self.modem.path

    def tearDown(self):
        try:
            self.assertEqual(self.modem.stop(), 0)
        finally:
            shutil.rmtree(self.dir)

    def submitted(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return join_submitted(f.read().splitlines())


class Gammu(ModemCase):
    def gammu(self, *args):
        p = subprocess.run(["gammu", "-c", self.rc] + list(args), capture_output=True,
                           timeout=RUN_LIMIT_S, env=ENV)
        out = p.stdout.decode("utf-8")
        self.assertEqual(p.returncode, 0, out + p.stderr.decode("utf-8", "replace"))
        return out

    def setUp(self):
        super().setUp()
        self.rc = os.path.join(self.dir, "gammurc")
        with open(self.rc, "w") as f:
            f.write("[gammu]\ndevice = %s\nconnection = at\n" % self.path)

    def test_identify_names_the_modem(self):
        out = self.gammu("identify")
        self.assertRegex(out, r"Manufacturer\s*: smstag\n")
        self.assertRegex(out, r"Model\s*: .*virtual GSM modem")
        self.assertRegex(out, r"IMEI\s*: 356938035643809\n")
        self.assertRegex(out, r"SIM IMSI\s*: 460001234567890\n")

    def test_getallsms_lists_every_stored_message(self):
        out = self.gammu("getallsms")
        blocks = re.split(r"\n(?=Location \d+, folder)", "\n" + out)[1:]
        got = []
        for b in blocks:
            head, _, text = b.partition("\n\n")
            number = re.search(r'Remote number\s*: "(.*)"', head).group(1)
            part = re.search(r"part (\d+) of (\d+)", head)
            if b is blocks[-1]:
                text = text.rsplit("\n\n\n", 1)[0]  # the summary line after the last one
            got.append((number, int(part.group(1)) if part else 0, text.rstrip("\n")))
        self.assertEqual(len(got), 2 + len(self.long_parts), out)
        self.assertEqual(got[:2], [(GSM_SENDER, 0, GSM_TEXT), (UCS2_SENDER, 0, UCS2_TEXT)])
        long = sorted(got[2:])
        self.assertEqual([(n, p) for n, p, _ in long],
                         [(LONG_SENDER, k + 1) for k in range(len(self.long_parts))])
        self.assertEqual("".join(t for _, _, t in long), LONG_TEXT)
        self.assertIn("%d SMS parts" % len(got), out)

    def test_sendsms_short_and_long_reach_the_record(self):
        short = "Grüße vom Prüfstand"
        long = "".join("Teil %03d; " % i for i in range(60))[:400]
        self.gammu("sendsms", "TEXT", "+8613912345678", "-text", short)
        out = self.gammu("sendsms", "TEXT", "10086", "-len", "400", "-text", long)
        self.assertIn("Sending SMS 3/3", out)
        self.assertEqual(self.submitted(), [("+8613912345678", short), ("10086", long)])


class Smsd(ModemCase):
    # smsd's folders and files, each under the temporary folder.
    FOLDERS = ("outgoing", "checked", "incoming", "sent", "failed")

    def test_sends_and_receives_every_stored_message(self):
        for name in self.FOLDERS:
            os.mkdir(os.path.join(self.dir, name))
        conf = os.path.join(self.dir, "smsd.conf")
        with open(conf, "w") as f:
            for name in self.FOLDERS:
                f.write("%s = %s\n" % (name, os.path.join(self.dir, name)))
            for name in ("logfile", "infofile", "pidfile"):
                f.write("%s = %s\n" % (name, os.path.join(self.dir, "smsd." + name)))
            f.write("loglevel = 7\ndevices = GSM1\n\n[GSM1]\ndevice = %s\nincoming = yes\n"
                    % self.path)
        text = "Alarm from smsd: pump 2 @ 48 bar"
        with open(os.path.join(self.dir, "outgoing", "alarm"), "w") as f:
            f.write("To: 8613912345678\n\n%s\n" % text)
        smsd = subprocess.Popen(["smsd", "-t", "-c", conf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        incoming = os.path.join(self.dir, "incoming")
        try:
            deadline = time.monotonic() + RUN_LIMIT_S
            while time.monotonic() < deadline:
                sent = os.listdir(os.path.join(self.dir, "sent"))
                if sent and len([f for f in os.listdir(incoming) if f.startswith("GSM1")]) >= 3:
                    break
                time.sleep(0.5)
            time.sleep(1)  # a fourth message would come now
        finally:
            smsd.terminate()  # its own pid: the main process stops its modem handler
            smsd.wait(timeout=60)
        with open(os.path.join(self.dir, "smsd.logfile"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertEqual(os.listdir(os.path.join(self.dir, "failed")), [], log)
        self.assertEqual(os.listdir(os.path.join(self.dir, "sent")), ["alarm"], log)
        self.assertEqual(self.submitted(), [("+8613912345678", text)])
        got = []
        for name in sorted(os.listdir(incoming)):
            if not name.startswith("GSM1"):
                continue  # smsd's own start-up script
            with open(os.path.join(incoming, name), "rb") as f:
                raw = f.read()
            head, _, body = raw.partition(b"\n\n")
            fields = dict(l.split(": ", 1) for l in head.decode("ascii").splitlines())
            # smsd writes UCS-2 as it came (big-endian) and other text as ISO-8859-15.
            coding = "utf-16-be" if fields["Alphabet"] == "UCS2" else "iso-8859-15"
            got.append(("+" + fields["From"], body.decode(coding)))
        self.assertEqual(sorted(got), sorted([(GSM_SENDER, GSM_TEXT), (UCS2_SENDER, UCS2_TEXT),
                                              (LONG_SENDER, LONG_TEXT)]), log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
