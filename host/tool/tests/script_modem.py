"""A modem played by the test on a pseudo-terminal, for what the virtual modem
does not do on demand: a SIM state, a signal it cannot measure, a reply held
until the test lets it go, a prompt it was left at, the network's refusal of
a PDU. Echo off, PDU mode.
"""
import os
import pty
import select
import threading
import tty

ESC, CTRL_Z = b"\x1b", b"\x1a"


class ScriptModem:
    def __init__(self, cpin="+CPIN: READY", csq="+CSQ: 20,99", at_prompt=False, submits=()):
        self.answers = {b"AT+CPIN?": cpin, b"AT+CSQ": csq,
                        b"AT+COPS?": '+COPS: 0,0,"TEST NET"',
                        b"AT+CSCA?": '+CSCA: "+4917000000",145'}
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.at_prompt = at_prompt
        self.lines = []          # command lines, in order
        self.pdus = []           # PDUs submitted with Ctrl-Z
        self.escaped = 0         # ESCs taken at the prompt
        self.first_pdu = threading.Event()   # set when the first PDU has come
        self.release = threading.Event()     # its answer waits for this
        self.release.set()
        self.answer_later_cmgs = True        # False: only the first AT+CMGS gets a prompt
        self.submits = list(submits)         # final results for the next PDUs, in turn
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        self._stop = True
        self.release.set()
        self._thread.join(5)
        os.close(self.master)
        os.close(self.slave)

    def _say(self, text):
        os.write(self.master, text if isinstance(text, bytes) else text.encode())

    def _serve(self):
        buf = b""
        while not self._stop:
            # Looks at the stop flag between reads.
            if not select.select([self.master], [], [], 0.1)[0]:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            buf += data
            while buf:
                if self.at_prompt:
                    cut = min((i for i in (buf.find(CTRL_Z), buf.find(ESC)) if i >= 0),
                              default=-1)
                    if cut < 0:
                        break  # the text of a PDU, still coming
                    body, mark, buf = buf[:cut], buf[cut:cut + 1], buf[cut + 1:]
                    self.at_prompt = False
                    if mark == ESC:
                        self.escaped += 1
                        self._say("\r\nOK\r\n")
                        continue
                    self.pdus.append(body.decode(errors="replace"))
                    if len(self.pdus) == 1:
                        self.first_pdu.set()
                        self.release.wait()
                        if self._stop:
                            return
                    refusal = self.submits.pop(0) if self.submits else None
                    if refusal:
                        self._say("\r\n%s\r\n" % refusal)
                    else:
                        self._say("\r\n+CMGS: %d\r\n\r\nOK\r\n" % (len(self.pdus) - 1))
                    continue
                if buf[:1] == ESC:
                    buf = buf[1:]
                    continue
                end = buf.find(b"\r")
                if end < 0:
                    break
                line, buf = buf[:end].replace(b"\0", b"").strip(), buf[end + 1:].lstrip(b"\n")
                if not line:
                    continue
                self.lines.append(line.decode(errors="replace"))
                if line.startswith(b"AT+CMGS="):
                    if self.answer_later_cmgs or not self.pdus:
                        self.at_prompt = True
                        self._say("\r\n> ")
                    continue
                answer = self.answers.get(line)
                if answer and "ERROR" in answer:  # a final result of its own
                    self._say("\r\n%s\r\n" % answer)
                else:
                    self._say(("\r\n%s\r\n" % answer if answer else "") + "\r\nOK\r\n")
