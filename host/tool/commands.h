// The commands of the smstag tool. Each returns the exit status: 0 success,
// 1 failure (the driver, the modem or the port did not do it, or the run's
// time ran out), 2 bad usage (a request the driver would refuse, text that is
// not UTF-8 and a --load file that cannot be read or used count as that),
// 3 the port is in use by another program, 4 the SIM cannot serve (status),
// 130 interrupted.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "json_out.h"
#include "modem_port.h"
#include "serial_port.h"
#include "session.h"
#include "virtual_modem.h"

namespace tool {

constexpr int kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitPortBusy = 3, kExitSim = 4,
              kExitInterrupted = 130;

struct Options {
  std::string driver;  // "" : the library next to the program
  std::string port;    // "" : the embedded virtual modem
  int baud = 115200;
  int read_wait_ms = 300;  // a real port's read wait
  int timeout_s = 30;      // the run's time, from its start to its close
  // When the run's time is over: main sets the start plus timeout_s.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool bounded = true;  // false: the run goes on until interrupted (receive --follow)
  std::string load;     // messages for the virtual modem's storage
  int first_index = 1;  // the virtual modem's first storage index
  bool trace = false;
};

// Set by Ctrl-C (SIGINT, SIGTERM, the console's break): --follow, the
// pseudo-terminal modem and send stop at it; a second one ends the program
// at once with kExitInterrupted.
extern std::atomic<bool> g_interrupted;
void CatchInterrupts();

// One line on stderr: "smstag: <message>"; with JSON errors on, also one
// object on stdout: {"error": message, "port": the device or null, ...extra}.
void Error(const std::string& message, const Json& extra = Json::object());
void SetJsonErrors(bool on, const std::string& port);

// The modem side the driver talks to: the embedded virtual modem, or a serial port.
struct Backend {
  std::unique_ptr<host::VirtualModem> modem;
  std::unique_ptr<host::ModemPort> modem_port;
  std::unique_ptr<SerialPort> serial;
  host::PortBackend* port = nullptr;
  std::string name;   // for messages: "the virtual modem" or the device
  bool busy = false;  // the port was refused: another program holds it
};
// Builds it from the options; an error string on failure.
bool MakeBackend(const Options& o, Backend* b, std::string* error);
// Reports the failure of MakeBackend and returns its exit status.
int BackendFailed(const Options& o, const Backend& b, const std::string& error);

// What "AT+CPIN?" told before the driver opened the device.
struct SimState {
  bool asked = false;     // set when the modem answered at all
  bool can_serve = true;  // false: locked, missing or failed
  std::string text;       // "ready", "SIM PIN required", ...; "" when not reported
};

// Opens the driver on the backend and waits until it serves requests; on
// failure reports and returns the exit status in *status, and sets *silent
// (when given) if it was the modem that never answered. Before PLC_Init it
// writes ESC on the port, so that a modem left waiting for a PDU's text
// takes the commands again, and, when sim is given, asks "AT+CPIN?".
std::unique_ptr<Session> OpenSession(const Options& o, Backend* b, int* status,
                                     bool* silent = nullptr, SimState* sim = nullptr);
// MakeBackend, then OpenSession: what every command that talks to a modem does first.
std::unique_ptr<Session> Connect(const Options& o, Backend* b, int* status, bool* silent = nullptr,
                                 SimState* sim = nullptr);
// The answer to "AT+CPIN?" (TS 27.007 8.3), with what a modem answers
// instead when no SIM is there (+CME ERROR 10, TS 27.007 9.2.1).
SimState ParseSimReply(const std::string& reply);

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

// Shared by the commands and the demo: what is left of the run's time.
std::chrono::milliseconds Quiet(const Options& o);
// What the request costs (SMS per recipient and in all), said before the
// driver is handed it: one line of text, or one JSON object {"cost": ...}.
void TellCost(const std::vector<std::string>& to, const std::u16string& text, int parts, bool json);
// Sends one request and follows it, printing progress unless json; the exit status.
int SendAndFollow(Session* s, const Options& o, const std::vector<std::string>& to,
                  const std::u16string& text, bool json);
// Lists, fetches and prints what the driver holds; the exit status.
int ReceiveOnce(Session* s, bool json, int* count);
int PrintStatus(Session* s, const Backend& b, bool json, const SimState& sim = SimState());
// status on a backend made already: the tests give it a virtual modem of their own.
int StatusOn(const Options& o, Backend* b, bool json);

}  // namespace tool
