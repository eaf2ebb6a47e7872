"""`smstag modem` on a pseudo-terminal for one test: started in its own process,
stopped by its own pid."""
import select
import subprocess


class PtyModem:
    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        self.path = self.proc.stdout.readline().decode().strip() if ready else ""
        if not self.path.startswith("/dev/"):
            self.stop()
            raise AssertionError("the modem printed no path: %r" % self.path)

    def stop(self):
        """Ends the modem (it stops at SIGTERM) and returns its exit status."""
        self.proc.terminate()
        try:
            return self.proc.wait(timeout=30)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc.stderr.close()
