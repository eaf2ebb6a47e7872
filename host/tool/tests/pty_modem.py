"""`smstag modem` on a pseudo-terminal for one test: started in its own process,
stopped by its own pid."""
import select
import subprocess


class PtyModem:
    def __init__(self, argv, control=False):
        """control: argv has --control; control() then writes lines to its standard input."""
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.PIPE if control else None)
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        self.path = self.proc.stdout.readline().decode().strip() if ready else ""
        if not self.path.startswith("/dev/"):
            self.stop()
            raise AssertionError("the modem printed no path: %r" % self.path)

    def control(self, line):
        """Sends one control line and returns the modem's answer ("ok" or "error: ...")."""
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode("utf-8").rstrip("\n")

    def stop(self):
        """Ends the modem (it stops at SIGTERM) and returns its exit status."""
        self.proc.terminate()
        try:
            return self.proc.wait(timeout=30)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                if f:
                    f.close()
