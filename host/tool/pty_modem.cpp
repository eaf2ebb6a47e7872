#include "pty_modem.h"

#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace tool {

namespace {
// How often the loop looks at the stop flag and at replies queued meanwhile.
constexpr int kPollMs = 20;

bool WriteAll(int fd, const char* data, size_t n, const std::atomic<bool>& stop) {
  while (n > 0 && !stop.load()) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, kPollMs);
      continue;
    }
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}
}  // namespace

bool ServePty(host::VirtualModem* modem, const std::atomic<bool>& stop,
              const std::function<void(const std::string& path)>& ready,
              const std::function<void(const PortEvent&)>& observer, std::string* error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return false;
  }
  std::string path = ptsname(master);
  // Held open for the whole run: the master then never sees a hang-up when a
  // client closes, and the line is raw before any client opens it.
  int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio;
  if (slave < 0 || tcgetattr(slave, &tio) != 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    close(master);
    if (slave >= 0) close(slave);
    return false;
  }
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  auto start = std::chrono::steady_clock::now();
  auto now = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  ready(path);
  char buf[4096];
  bool ok = true;
  while (!stop.load() && ok) {
    pollfd p{master, POLLIN, 0};
    int r = poll(&p, 1, kPollMs);
    if (r > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        if (observer)
          observer(PortEvent{PortEvent::kWrite, now(), std::string(buf, size_t(n)), int32_t(n)});
        // The model takes what it takes; a real line has no short writes.
        for (ssize_t done = 0; done < n;) {
          int32_t took = modem->Write(buf + done, int32_t(n - done));
          if (took <= 0) break;
          done += took;
        }
      }
    }
    for (;;) {
      int32_t n = modem->Read(buf, sizeof buf);
      if (n <= 0) break;
      if (observer) observer(PortEvent{PortEvent::kRead, now(), std::string(buf, size_t(n)), n});
      ok = WriteAll(master, buf, size_t(n), stop);
    }
  }
  close(slave);
  close(master);
  if (!ok) *error = "the pseudo-terminal stopped taking bytes";
  return ok;
}

}  // namespace tool

#endif
