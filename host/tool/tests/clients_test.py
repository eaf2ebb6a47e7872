#!/usr/bin/python3
"""Real SMS software against `smstag modem --pty`: gammu (connection = at), gammu-smsd
and smstools' smsd with their default settings, each with its own configuration
in a temporary folder. Run one case class: clients_test.py Gammu

SMSTAG: the tool. libgammu (python3-gammu) makes the stored PDUs of one message
and decodes what the clients submitted, as the independent oracle.
"""
import datetime
import json
import os
import re
import select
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
    """A modem on a pseudo-terminal holding the three messages, and a temporary folder.
    Its storage counts from 1, as the modem's does by default."""

    CONTROL = False  # the modem takes control lines on its standard input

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
            [SMSTAG, "modem", "--pty", "--load", load, "--record", self.record]
            + (["--control"] if self.CONTROL else []), control=self.CONTROL)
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


class GammuClient(ModemCase):
    """gammu (connection = at) on the modem's pseudo-terminal."""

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


class Gammu(GammuClient):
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

    def test_networkinfo_shows_the_home_network_and_the_packet_service(self):
        out = self.gammu("networkinfo")
        self.assertRegex(out, r"Network state\s*: home network\n")
        self.assertRegex(out, r"Network\s*: 460 00 .*LAC 1A2B, CID C3D4\n")
        self.assertRegex(out, r'Name in phone\s*: "CHINA MOBILE"\n')
        self.assertRegex(out, r"Packet network state\s*: home network\n")
        self.assertRegex(out, r"GPRS\s*: attached\n")

    def test_monitor_reads_signal_storage_and_network(self):
        out = self.gammu("monitor", "1")
        self.assertRegex(out, r"Signal strength\s*: -67 dBm\n")  # +CSQ: 23
        self.assertRegex(out, r"SIM SMS status\s*: %d used.*30 locations\n"
                         % (2 + len(self.long_parts)))
        self.assertRegex(out, r"Network state\s*: home network\n")
        self.assertRegex(out, r"GPRS\s*: attached\n")

    def test_getsms_reads_the_first_location(self):
        out = self.gammu("getsms", "1", "1")
        self.assertRegex(out, r'^Location 1, folder "Inbox", SIM memory')
        self.assertRegex(out, r'Remote number\s*: "%s"' % re.escape(GSM_SENDER))
        self.assertIn("\n\n%s\n" % GSM_TEXT, out)

    def test_sendsms_short_and_long_reach_the_record(self):
        short = "Grüße vom Prüfstand"
        long = "".join("Teil %03d; " % i for i in range(60))[:400]
        self.gammu("sendsms", "TEXT", "+8613912345678", "-text", short)
        out = self.gammu("sendsms", "TEXT", "10086", "-len", "400", "-text", long)
        self.assertIn("Sending SMS 3/3", out)
        self.assertEqual(self.submitted(), [("+8613912345678", short), ("10086", long)])


class GammuControl(GammuClient):
    """The modem changed while it runs, through its control lines, as gammu sees it."""

    CONTROL = True

    def test_an_injected_message_is_listed(self):
        text = "Injected: tank 3 low @ 5%"
        self.assertEqual(self.modem.control("sms +8613600000000 " + text), "ok")
        out = self.gammu("getallsms")
        location = 3 + len(self.long_parts)  # after the loaded ones, from 1
        block = out.split("Location %d, folder" % location, 1)[1]
        self.assertRegex(block, r'Remote number\s*: "\+8613600000000"')
        self.assertIn("\n\n%s\n" % text, block)

    def test_network_signal_and_sim_as_set(self):
        self.assertEqual(self.modem.control("deregister"), "ok")
        out = self.gammu("networkinfo")
        self.assertRegex(out, r"Network state\s*: not logged into network\n")
        self.assertRegex(out, r"GPRS\s*: detached\n")
        self.assertEqual(self.modem.control("register"), "ok")
        self.assertEqual(self.modem.control("signal 10"), "ok")
        out = self.gammu("monitor", "1")
        self.assertRegex(out, r"Signal strength\s*: -93 dBm\n")
        self.assertRegex(out, r"Network state\s*: home network\n")
        self.assertEqual(self.modem.control("lock 2468"), "ok")
        self.assertIn("Waiting for PIN.", self.gammu("getsecuritystatus"))
        self.gammu("entersecuritycode", "PIN", "2468")
        self.assertIn("Nothing to enter.", self.gammu("getsecuritystatus"))
        self.assertEqual(self.modem.control("lock 12"), "error: usage: lock PIN")

    def test_dropped_answers_come_back_when_told(self):
        self.assertEqual(self.modem.control("drop"), "ok")
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        try:
            os.write(fd, b"AT\r")
            # No answer ever comes; a second is what the test gives it to come.
            self.assertEqual(select.select([fd], [], [], 1)[0], [])
            self.assertEqual(self.modem.control("answer"), "ok")
            os.write(fd, b"AT\r")
            got = b""
            while not got.endswith(b"OK\r\n") and select.select([fd], [], [], RUN_LIMIT_S)[0]:
                got += os.read(fd, 64)
            self.assertEqual(got, b"AT\r\r\nOK\r\n")  # the first AT was never served
        finally:
            os.close(fd)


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


class GammuSmsd(ModemCase):
    """gammu-smsd with its default settings: the files service, its folders and log under the
    temporary folder, the modem on `connection = at`."""

    FOLDERS = ("inbox", "outbox", "sent", "error")

    def inbox(self):
        """(sender, text) of each message in the inbox folder, its parts joined in order."""
        messages = {}
        for name in os.listdir(os.path.join(self.dir, "inbox")):
            # IN<date>_<time>_<serial>_<sender>_<part>.txt, one file a part
            m = re.fullmatch(r"IN(\d{8}_\d{6}_\d\d_(.+))_(\d\d)\.txt", name)
            self.assertIsNotNone(m, name)
            with open(os.path.join(self.dir, "inbox", name), encoding="utf-8") as f:
                messages.setdefault((m.group(1), m.group(2)), {})[int(m.group(3))] = f.read()
        return sorted((sender, "".join(t for _, t in sorted(parts.items())))
                      for (_, sender), parts in messages.items())

    def test_receives_every_stored_message_and_sends_the_outbox(self):
        for name in self.FOLDERS:
            os.mkdir(os.path.join(self.dir, name))
        conf = os.path.join(self.dir, "smsdrc")
        with open(conf, "w") as f:
            f.write("[gammu]\ndevice = %s\nconnection = at\n\n[smsd]\nservice = files\n"
                    % self.path)
            for key, name in (("inboxpath", "inbox"), ("outboxpath", "outbox"),
                              ("sentsmspath", "sent"), ("errorsmspath", "error")):
                f.write("%s = %s/\n" % (key, os.path.join(self.dir, name)))
            f.write("logfile = %s\n" % os.path.join(self.dir, "smsd.log"))
        # It sends in the GSM alphabet by default, a letter outside it as "?": texts within it.
        short = "Grüße vom Prüfstand @ 5 bar"
        long = "".join("Teil %03d; " % i for i in range(60))[:400]
        outbox = {"OUTA_+8613912345678_00.txt": short, "OUTB_10086_00.txt": long}
        for name, text in outbox.items():
            with open(os.path.join(self.dir, "outbox", name), "w", encoding="utf-8") as f:
                f.write(text)
        expected = sorted([(GSM_SENDER, GSM_TEXT), (UCS2_SENDER, UCS2_TEXT),
                           (LONG_SENDER, LONG_TEXT)])
        sent = os.path.join(self.dir, "sent")
        with open(os.path.join(self.dir, "smsd.out"), "wb") as out:
            smsd = subprocess.Popen(["gammu-smsd", "-c", conf], cwd=self.dir, env=ENV,
                                    stdout=out, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + RUN_LIMIT_S
            while time.monotonic() < deadline and smsd.poll() is None:
                if len(os.listdir(sent)) == len(outbox):
                    try:
                        if self.inbox() == expected:
                            break
                    except (AssertionError, UnicodeDecodeError):
                        pass  # a file it is still writing
                time.sleep(0.5)
        finally:
            smsd.terminate()  # it shuts down at SIGTERM, closing the modem
            try:
                status = smsd.wait(timeout=60)
            finally:
                if smsd.poll() is None:
                    smsd.kill()
                    smsd.wait()
        log = ""
        for name in ("smsd.log", "smsd.out"):
            with open(os.path.join(self.dir, name), encoding="utf-8", errors="replace") as f:
                log += f.read()
        self.assertEqual(status, 0, log)
        self.assertEqual(os.listdir(os.path.join(self.dir, "error")), [], log)
        self.assertEqual(os.listdir(os.path.join(self.dir, "outbox")), [], log)
        self.assertEqual(sorted(os.listdir(sent)), sorted(outbox), log)
        self.assertEqual(self.submitted(), [("+8613912345678", short), ("10086", long)], log)
        self.assertEqual(self.inbox(), expected, log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
