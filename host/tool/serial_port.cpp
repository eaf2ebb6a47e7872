#include "serial_port.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "win_error.h"
#else
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace tool {

namespace {
// After the first byte, a read goes on while the next byte comes within this
// gap: a modem sends a reply back to back, about a millisecond a byte at 9600.
constexpr int kByteGapMs = 20;
// A write that the port has not taken in this long is cut short.
constexpr int kWriteWaitMs = 2000;

struct Rate {
  int baud;
#if !defined(_WIN32)
  speed_t speed;
#endif
};
#if defined(_WIN32)
#define RATE(n) \
  { n }
#else
#define RATE(n) \
  { n, B##n }
#endif
constexpr Rate kRates[] = {RATE(1200),   RATE(2400),   RATE(4800),  RATE(9600),
                           RATE(19200),  RATE(38400),  RATE(57600), RATE(115200),
                           RATE(230400), RATE(460800), RATE(921600)};
#undef RATE

const Rate* FindRate(int baud) {
  for (const Rate& r : kRates) {
    if (r.baud == baud) return &r;
  }
  return nullptr;
}
}  // namespace

bool SerialPort::SupportedBaud(int baud) { return FindRate(baud) != nullptr; }

void SerialPort::SetDeadline(std::chrono::steady_clock::time_point when) {
  deadline_ = when.time_since_epoch().count();
}

bool SerialPort::PastDeadline() const {
  return std::chrono::steady_clock::now().time_since_epoch().count() >= deadline_.load();
}

#if defined(_WIN32)

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device, int baud, int read_wait_ms,
                                             std::string* error, bool* busy) {
  if (!FindRate(baud)) {
    *error = "unsupported baud rate " + std::to_string(baud);
    return nullptr;
  }
  // COM10 and above are reached only through the device namespace.
  std::string path = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Share mode 0 is the only one a COM port takes: a second open is refused so.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
      if (busy) *busy = true;
      *error = device + " is in use by another program";
      return nullptr;
    }
    *error = "cannot open " + device + ": " + host::WindowsErrorText(code);
    return nullptr;
  }
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  bool ok = GetCommState(h, &dcb);
  if (ok) {
    dcb.BaudRate = DWORD(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // Many modems ignore commands while DTR is low.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ok = SetCommState(h, &dcb);
  }
  COMMTIMEOUTS t;
  std::memset(&t, 0, sizeof t);
  t.ReadIntervalTimeout = kByteGapMs;
  t.ReadTotalTimeoutConstant = DWORD(read_wait_ms);
  t.WriteTotalTimeoutConstant = kWriteWaitMs;
  if (ok) ok = SetCommTimeouts(h, &t);
  if (!ok) {
    *error = "cannot set up " + device + " at " + std::to_string(baud) +
             " baud: " + host::WindowsErrorText(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  std::unique_ptr<SerialPort> port(new SerialPort);
  port->handle_ = h;
  return port;
}

SerialPort::~SerialPort() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

void SerialPort::Clear() { PurgeComm(static_cast<HANDLE>(handle_), PURGE_RXCLEAR); }

int32_t SerialPort::Read(void* buf, int32_t max) {
  if (max <= 0) return 0;
  if (!waits_cut_ && PastDeadline()) {
    // MAXDWORD and no totals: a read returns at once with what has arrived.
    COMMTIMEOUTS t;
    std::memset(&t, 0, sizeof t);
    t.ReadIntervalTimeout = MAXDWORD;
    t.WriteTotalTimeoutConstant = kWriteWaitMs;
    waits_cut_ = SetCommTimeouts(static_cast<HANDLE>(handle_), &t) != 0;
  }
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), buf, DWORD(max), &got, nullptr)) return 0;
  return int32_t(got);
}

int32_t SerialPort::Write(const void* data, int32_t count) {
  if (count <= 0) return 0;
  DWORD put = 0;
  if (!WriteFile(static_cast<HANDLE>(handle_), data, DWORD(count), &put, nullptr)) return 0;
  return int32_t(put);
}

#else

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device, int baud, int read_wait_ms,
                                             std::string* error, bool* busy) {
  const Rate* rate = FindRate(baud);
  if (!rate) {
    *error = "unsupported baud rate " + std::to_string(baud);
    return nullptr;
  }
  const std::string in_use = device + " is in use by another program";
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // EBUSY: another program set TIOCEXCL on it.
    if (busy) *busy = errno == EBUSY;
    *error = errno == EBUSY ? in_use : "cannot open " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  // The lock other serial programs take as well; TIOCEXCL then refuses any
  // later open (but one by root) of a program that takes no lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    if (busy) *busy = e == EWOULDBLOCK;
    *error = e == EWOULDBLOCK ? in_use + " (it holds the device's lock)"
                              : "cannot lock " + device + ": " + std::strerror(e);
    return nullptr;
  }
#if defined(TIOCEXCL)
  ioctl(fd, TIOCEXCL);
#endif
  termios tio;
  bool ok = tcgetattr(fd, &tio) == 0;
  if (ok) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ok = cfsetispeed(&tio, rate->speed) == 0 && cfsetospeed(&tio, rate->speed) == 0 &&
         tcsetattr(fd, TCSANOW, &tio) == 0;
  }
  if (!ok) {
    *error = "cannot set up " + device + " at " + std::to_string(baud) +
             " baud: " + std::strerror(errno);
#if defined(TIOCNXCL)
    ioctl(fd, TIOCNXCL);
#endif
    close(fd);
    return nullptr;
  }
  tcflush(fd, TCIOFLUSH);
  std::unique_ptr<SerialPort> port(new SerialPort);
  port->fd_ = fd;
  port->read_wait_ms_ = read_wait_ms;
  return port;
}

SerialPort::~SerialPort() {
  if (fd_ < 0) return;
#if defined(TIOCNXCL)
  // A pseudo-terminal whose other side stays open keeps the flag after us.
  ioctl(fd_, TIOCNXCL);
#endif
  close(fd_);
}

void SerialPort::Clear() { tcflush(fd_, TCIFLUSH); }

int32_t SerialPort::Read(void* buf, int32_t max) {
  if (max <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  int32_t got = 0;
  const bool cut = PastDeadline();
  int wait = cut ? 0 : read_wait_ms_;
  while (got < max) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(fd_, out + got, size_t(max - got));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got += int32_t(n);
    wait = cut ? 0 : kByteGapMs;
  }
  return got;
}

int32_t SerialPort::Write(const void* data, int32_t count) {
  const auto* in = static_cast<const uint8_t*>(data);
  int32_t put = 0;
  while (put < count) {
    ssize_t n = write(fd_, in + put, size_t(count - put));
    if (n > 0) {
      put += int32_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, kWriteWaitMs) <= 0) break;
  }
  return put;
}

#endif

}  // namespace tool
