#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the suite's real PDUs,
modem listings and send vectors: make_seeds.py <repo> <out-dir>."""
import json
import os
import sys

repo, out = sys.argv[1], sys.argv[2]
data = os.path.join(repo, "tests", "data")


def jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def put(target, name, blob):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(blob)


delivers = [r for r in jsonl(os.path.join(data, "deliver.jsonl")) if r.get("pdu")]
submits = [r for r in jsonl(os.path.join(data, "submit.jsonl")) if r.get("pdu")]
listings = []
cmgl_dir = os.path.join(data, "cmgl")
for name in sorted(os.listdir(cmgl_dir)):
    if name.endswith((".txt", ".bin")):
        with open(os.path.join(cmgl_dir, name), "rb") as f:
            listings.append((name, f.read()))

# Decoder and store: one PDU per seed, and every PDU in one seed so parts meet.
for r in delivers:
    put("deliver_fuzz", r["id"], r["pdu"].encode())
put("deliver_fuzz", "all", "\n".join(r["pdu"] for r in delivers).encode())

# Poll: a read-size table (whole replies, then 1-byte, then mixed), a listing.
tables = [bytes([64] * 16), bytes([1] * 16), bytes([7, 0, 33, 1, 64, 0, 0, 5] * 2)]
for name, blob in listings:
    for i, t in enumerate(tables):
        put("poll_fuzz", f"{name}.{i}", t + blob)
entries = "".join(f"\r\n+CMGL: {i},0,,{len(r['pdu']) // 2}\r\n{r['pdu']}" for i, r in
                  enumerate(delivers[:20]))
put("poll_fuzz", "twenty", tables[2] + (entries + "\r\n\r\nOK\r\n").encode())


def request(dest, text):
    return dest.encode() + b"#" + text.encode("utf-16-le") + b"\0\0"


# Requests: mode byte, then recipients "#" UCS-2 text.
for i, r in enumerate(submits):
    dest = r.get("dest") or "+123"
    text = r.get("text") or ""
    put("request_fuzz", f"{r['id']}.0", bytes([0]) + request(dest, text))
    put("request_fuzz", f"{r['id']}.f", bytes([0x3E]) + request(dest + "*12345", text))
put("request_fuzz", "long", bytes([2]) + request("+4915112345678", "x" * 256))


def tag(name, number):
    rec = bytearray(0x20)
    rec[0x08:0x0C] = number.to_bytes(4, "little", signed=True)
    rec[0x10:0x18] = (name.encode() + b"\0" * 8)[:8]
    return bytes(rec)


# Tags: record, status byte (open, modem ready, status known), data.
for name, number, payload in [("SEND", 0, request("+123", "hello")), ("RECV", 1, b""),
                              ("RECV", 2, b""), ("READID", 0, b""),
                              ("SETIPR", 0, b"115200\0"), ("Signal", 0, b""),
                              ("SETIPR", 0, b"9600\0"), ("STATUS", 0, b"")]:
    put("tags_fuzz", f"{name}{number}", tag(name, number) + bytes([7]) + payload)
# READID with more messages than the inbox bound (status bit 0x10).
put("tags_fuzz", "READID-overfull", tag("READID", 0) + bytes([0x17]))
# STATUS with the modem silent (status bits 2 and 4 clear).
put("tags_fuzz", "STATUS-silent", tag("STATUS", 0) + bytes([0x01]))

# Modem: mode byte, then a client's command lines.
script = ("ATE0\r\nAT+CMGF=0\r\nAT+CSCS=\"UCS2\"\r\nAT+CSQ\r\nAT+COPS=3,0\r\nAT+COPS?\r\n"
          "AT+CSCA?\r\nAT+CMGL=4\r\nAT+CMGD=1\r\nAT+IPR=9600\r\nATI\r\n")
put("modem_fuzz", "session", b"\x00" + script.encode())
for r in submits[:20]:
    tpdu = len(r["pdu"]) // 2 - 1
    put("modem_fuzz", r["id"],
        bytes([0x21]) + f"ATE0\rAT+CMGS={tpdu}\r{r['pdu']}\x1a".encode())
# Text mode over stored PDUs of every kind: written with AT+CMGW, then listed and read.
text = ("ATE0;+CMEE=2;+CPMS=\"ME\",\"ME\",\"SM\"\rAT+CMGF=1;+CSDH=1;+CSCS=\"{cs}\"\r"
        "AT+CMGL=\"ALL\"\rAT+CMGR=0\rAT+CMGS=\"+8613912345678\"\rHi @ there\x1a"
        "AT+CMGW=\"10086\"\r4F60\x1aAT+CMSS=1,\"123\"\rA/AT+CMGD=0,4\rATV0Q1S0?\r")
for i, r in enumerate(delivers[:20]):
    tpdu = len(r["pdu"]) // 2 - 1 - int(r["pdu"][:2], 16)
    cs = ("GSM", "IRA", "UCS2", "HEX")[i % 4]
    put("modem_fuzz", "text-" + r["id"],
        bytes([0x21]) + f"AT+CPMS=\"ME\",\"ME\"\rAT+CMGW={tpdu},1\r{r['pdu']}\x1a".encode()
        + text.format(cs=cs).encode())

# Reply splitter: a cut seed byte, then a modem's bytes (the suite's listings).
for name in sorted(os.listdir(cmgl_dir)):
    if name.endswith((".txt", ".bin")):
        with open(os.path.join(cmgl_dir, name), "rb") as f:
            put("at_reply_fuzz", name, bytes([len(name) & 0xFF]) + f.read())
put("at_reply_fuzz", "dialogue",
    b"\x05AT\r\r\nOK\r\n\r\n+CSQ: 23,99\r\n\r\nOK\r\n\r\n> \r\n+CMGS: 7\r\n\r\n+CMS ERROR: 332\r\n")
