// The commands of the smstag tool. Each returns the exit status: 0 success,
// 1 failure (the driver, the modem or the port did not do it), 2 bad usage
// (a request the driver would refuse, text that is not UTF-8 and a --load
// file that cannot be read or used count as that).
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "modem_port.h"
#include "serial_port.h"
#include "session.h"
#include "virtual_modem.h"

namespace tool {

constexpr int kExitOk = 0, kExitFailure = 1, kExitUsage = 2;

struct Options {
  std::string driver;  // "" : the library next to the program
  std::string port;    // "" : the embedded virtual modem
  int baud = 115200;
  int read_wait_ms = 300;  // a real port's read wait
  int timeout_s = 30;      // how long a silent modem is waited for
  std::string load;        // messages for the virtual modem's storage
  int first_index = 1;     // the virtual modem's first storage index
  bool trace = false;
};

// Set by Ctrl-C (SIGINT, SIGTERM, the console's break): --follow and the
// pseudo-terminal modem stop at it.
extern std::atomic<bool> g_interrupted;
void CatchInterrupts();

// One line on stderr: "smstag: <message>".
void Error(const std::string& message);

// The modem side the driver talks to: the embedded virtual modem, or a serial port.
struct Backend {
  std::unique_ptr<host::VirtualModem> modem;
  std::unique_ptr<host::ModemPort> modem_port;
  std::unique_ptr<SerialPort> serial;
  host::PortBackend* port = nullptr;
  std::string name;  // for messages: "the virtual modem" or the device
};
// Builds it from the options; an error string on failure.
bool MakeBackend(const Options& o, Backend* b, std::string* error);

// Opens the driver on the backend and waits until it serves requests; on
// failure reports and returns the exit status in *status, and sets *silent
// (when given) if it was the modem that never answered.
std::unique_ptr<Session> OpenSession(const Options& o, Backend* b, int* status,
                                     bool* silent = nullptr);
// MakeBackend, then OpenSession: what every command that talks to a modem does first.
std::unique_ptr<Session> Connect(const Options& o, Backend* b, int* status, bool* silent = nullptr);

// The text as UTF-16 and kExitOk when the tool hands the request on; else
// says why and returns kExitUsage. send and pdu encode share it, so that the
// PDUs pdu encode shows are those of a request send would take.
int CheckRequest(const std::vector<std::string>& to, const std::string& text_utf8,
                 std::u16string* text);

int RunSend(const Options& o, const std::vector<std::string>& to, const std::string& text,
            bool json);
int RunReceive(const Options& o, bool follow, bool json);
int RunStatus(const Options& o, bool json);
int RunBaud(const Options& o, const std::string& rate, bool json);
int RunPduDecode(const std::vector<std::string>& hex, bool json);
int RunPduEncode(const std::string& to, const std::string& text, int ref, bool json);
int RunModemPty(const Options& o);
int RunDemo(const Options& o);

// Shared by the commands and the demo.
std::chrono::milliseconds Quiet(const Options& o);
// Sends one request and follows it, printing progress unless json; the exit status.
int SendAndFollow(Session* s, const Options& o, const std::vector<std::string>& to,
                  const std::u16string& text, bool json);
// Lists, fetches and prints what the driver holds; the exit status.
int ReceiveOnce(Session* s, bool json, int* count);
int PrintStatus(Session* s, const Backend& b, bool json);

}  // namespace tool
