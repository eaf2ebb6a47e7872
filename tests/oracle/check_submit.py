#!/usr/bin/python3
"""Decodes every PDU that submit_dump prints with libgammu and compares the
recipient, coding, text and concatenation fields with what the request said.

usage: check_submit.py <submit_dump> [vectors.jsonl]
"""
import json
import subprocess
import sys

try:
    import gammu
except ImportError:
    print("skipped: python3 cannot import gammu (package python3-gammu)")
    sys.exit(77)  # ctest's "skipped"

SINGLE_PART_CHARS = 70  # TS 23.040 9.2.3.16: 140 octets of UCS-2
CONCAT_PART_CHARS = 67  # less the 6-octet concatenation header


def part_count(units):
    """Parts of 67 units, 66 where the 67th would be a high surrogate (TS 23.040:
    a character is not split across segments)."""
    if len(units) <= SINGLE_PART_CHARS:
        return 1
    start, total = 0, 0
    while start < len(units):
        n = min(CONCAT_PART_CHARS, len(units) - start)
        if n == CONCAT_PART_CHARS and 0xD800 <= units[start + n - 1] <= 0xDBFF:
            n -= 1
        start += n
        total += 1
    return total


def check(case):
    errors = []
    raw = bytes.fromhex(case["text_hex"])
    text = raw.decode("utf-16-be")
    total = part_count([int.from_bytes(raw[i:i + 2], "big") for i in range(0, len(raw), 2)])
    want_parts = total * len(case["sent_to"])
    parts = case["parts"]
    if len(parts) != want_parts:
        return ["%d parts written, %d expected" % (len(parts), want_parts)]
    if case["result"] != 1:
        errors.append("SendMessage returned %d" % case["result"])
    for r, number in enumerate(case["sent_to"]):
        got_text = ""
        for seq in range(1, total + 1):
            part = parts[r * total + seq - 1]
            where = "to %s part %d: " % (number, seq)
            pdu = part["pdu"]
            if pdu != pdu.upper():
                errors.append(where + "hex is not upper case")
            if part["announced"] != len(pdu) // 2 - 1:
                errors.append(where + "AT+CMGS=%d for %d TPDU octets"
                              % (part["announced"], len(pdu) // 2 - 1))
            try:
                sms = gammu.DecodePDU(bytes.fromhex(pdu), SMSC=True)
            except (ValueError, gammu.GSMError) as e:
                errors.append(where + "gammu cannot decode %s: %s" % (pdu, e))
                continue
            if sms["Type"] != "Submit":
                errors.append(where + "type " + sms["Type"])
            if sms["Number"] != number:
                errors.append(where + "number %r" % sms["Number"])
            if sms["Coding"] != "Unicode_No_Compression":
                errors.append(where + "coding " + sms["Coding"])
            udh = sms["UDH"]
            if total == 1:
                if udh["Type"] != "NoUDH":
                    errors.append(where + "unexpected header %r" % udh)
            else:
                want = ("ConcatenatedMessages", case["first_ref"], seq, total)
                got = (udh["Type"], udh["ID8bit"], udh["PartNumber"], udh["AllParts"])
                if got != want:
                    errors.append(where + "header %r, expected %r" % (got, want))
            # Each part decodes whole on its own: no half of a pair at either end.
            if any(0xD800 <= ord(c) <= 0xDFFF for c in sms["Text"]):
                errors.append(where + "a lone surrogate in %r" % sms["Text"])
            got_text += sms["Text"]
        if got_text != text:
            errors.append("to %s: text %r, expected %r" % (number, got_text, text))
    return errors


def main():
    cmd = sys.argv[1:]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    failed = 0
    pdus = 0
    for line in out.splitlines():
        case = json.loads(line)
        pdus += len(case["parts"])
        errors = check(case)
        if errors:
            failed += 1
            print("FAIL %s" % case["case"])
            for e in errors:
                print("  " + e)
    cases = len(out.splitlines())
    print("gammu %s decoded %d PDUs of %d requests; %d requests disagree"
          % (gammu.Version()[0], pdus, cases, failed))
    return 1 if failed or cases == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
