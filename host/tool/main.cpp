// smstag: runs the driver library as a panel's runtime does, against the
// embedded virtual modem or a modem on a serial port.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <thread>

#include "commands.h"
#include "json_out.h"
#include "message_file.h"
#include "modem/commands.h"
#include "modem_control.h"
#include "pty_modem.h"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#endif

namespace tool {

// One JSON line for each PDU the client submitted since the last call.
void RecordSubmitted(const host::VirtualModem& modem, std::FILE* file, size_t* recorded) {
  std::vector<host::SentPdu> sent = modem.Sent();
  for (; *recorded < sent.size(); ++*recorded) {
    const host::SentPdu& p = sent[*recorded];
    const Json line = {
        {"pdu", p.pdu}, {"announced", p.announced}, {"accepted", p.accepted}, {"mr", p.mr}};
    std::fprintf(file, "%s\n", line.dump().c_str());
  }
  std::fflush(file);
}

// record: a file that gets one JSON line for each PDU a client submits;
// control: standard input carries control lines (modem_control.h).
int RunModemPty(const Options& o, const std::string& record, bool control) {
#if defined(_WIN32)
  (void)o;
  (void)record;
  (void)control;
  return kExitUsage;  // not offered: the Windows build has no pseudo-terminal
#else
  if (!o.port.empty()) {
    Error("--port does not go with modem: the command serves the virtual modem");
    return kExitUsage;
  }
  host::VirtualModem modem;
  modem.SetFirstIndex(o.first_index);
  std::string error;
  if (!o.load.empty() && !LoadMessageFile(o.load, &modem, &error)) {
    Error(error);
    return kExitUsage;
  }
  std::FILE* record_file = nullptr;
  if (!record.empty() && !(record_file = std::fopen(record.c_str(), "a"))) {
    Error("cannot write " + record);
    return kExitFailure;
  }
  CatchInterrupts();
  TracePrinter trace(stderr, nullptr);  // the modem's side: no port object of a driver
  size_t recorded = 0;
  // A submission's answer is what the client reads next: the record is written then.
  auto observer = [&](const PortEvent& e) {
    if (o.trace) trace(e);
    if (record_file && e.kind == PortEvent::kRead) RecordSubmitted(modem, record_file, &recorded);
  };
  std::thread controller;
  std::atomic<bool> served{false};  // the pseudo-terminal is closed
  bool ok = ServePty(
      &modem, g_interrupted,
      [&](const std::string& path) {
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        std::fprintf(stderr,
                     "the virtual modem (%zu stored messages) answers on %s; Ctrl-C stops it\n",
                     modem.Stored().size(), path.c_str());
        // Started once the path is out: its answers follow the path on stdout.
        if (control) controller = std::thread(ServeControl, 0, &modem, std::cref(served), stdout);
      },
      observer, &error);
  served = true;
  if (controller.joinable()) controller.join();
  if (record_file) std::fclose(record_file);
  if (!ok) {
    Error(error);
    return kExitFailure;
  }
  return kExitOk;
#endif
}

}  // namespace tool

namespace {

// The tool's version, and the driver's as its version resource gives it
// (smstag.dll has one; a shared object on Linux has none).
void PrintVersion(const std::string& driver) {
  std::string path = driver.empty() ? host::DriverLibrary::DefaultPath() : driver;
  std::printf("smstag %s\ndriver %s", SMSTAG_TOOL_VERSION, path.c_str());
#if defined(_WIN32)
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (size && GetFileVersionInfoA(path.c_str(), 0, size, info.data()) &&
      VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    std::printf(", file version %u.%u.%u.%u", unsigned(HIWORD(fixed->dwFileVersionMS)),
                unsigned(LOWORD(fixed->dwFileVersionMS)), unsigned(HIWORD(fixed->dwFileVersionLS)),
                unsigned(LOWORD(fixed->dwFileVersionLS)));
  } else {
    std::printf(", no version resource");
  }
#endif
  std::printf("\n");
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); i++) out += (i ? " " : "") + words[i];
  return out;
}

#if defined(_WIN32)
// The console hands a program its arguments in the ANSI code page; the wide
// command line has them whole, and the tool speaks UTF-8.
std::vector<std::string> Utf8Arguments() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; i++) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &s[0], n, nullptr, nullptr);
    out.push_back(s);
  }
  LocalFree(wargv);
  return out;
}
#endif

// What the command line asked for, filled by CLI11.
struct CommandLine {
  tool::Options o;
  bool version = false, json = false, follow = false, pty = false, control = false;
  int ref = 0;
  std::vector<std::string> to, words, hex;
  std::string rate, pdu_to, record;
  CLI::App *send = nullptr, *receive = nullptr, *status = nullptr, *baud = nullptr,
           *decode = nullptr, *encode = nullptr, *modem = nullptr, *demo = nullptr;
};

// The global options go before or after the command, as gammu's and mmcli's
// do, and every command's --help lists them.
void AddGlobals(CLI::App* cmd, CommandLine* c) {
  tool::Options& o = c->o;
  const char* group = "Global options";
  cmd->add_flag("--json", c->json, "JSON output, one object a line")->group(group);
  cmd->add_flag("--trace", o.trace, "print the AT dialogue on stderr, with time stamps")
      ->group(group);
  cmd->add_option("--port", o.port,
                  "a serial device (/dev/ttyUSB0, COM3) instead of the virtual modem")
      ->type_name("DEVICE")
      ->group(group);
  cmd->add_option("--baud", o.baud, "the serial port's rate (115200 by default)")
      ->type_name("RATE")
      ->group(group)
      ->check([](const std::string& v) {
        try {
          return tool::SerialPort::SupportedBaud(std::stoi(v)) ? std::string()
                                                               : "unsupported rate " + v;
        } catch (...) {
          return "not a rate: " + v;
        }
      });
  cmd->add_option("--timeout", o.timeout_s,
                  "seconds a run may take, from its start to the driver's close (30 by "
                  "default; receive --follow: each wait for the modem)")
      ->type_name("SECONDS")
      ->group(group)
      ->check(CLI::Range(1, 3600));
  cmd->add_option("--driver", o.driver, "the driver library (default: the one next to smstag)")
      ->type_name("PATH")
      ->group(group);
  cmd->add_option("--read-wait", o.read_wait_ms,
                  "how long a read of the serial port waits, in ms (300 by default)")
      ->type_name("MS")
      ->group(group)
      ->check(CLI::Range(10, 10000));
}

// --load fills the virtual modem: a global option of the commands that use it.
void AddLoad(CLI::App* cmd, CommandLine* c) {
  cmd->add_option("--load", c->o.load,
                  "a file of received messages for the virtual modem's storage")
      ->type_name("FILE")
      ->group("Global options")
      ->check([](const std::string& path) {
        std::FILE* f = tool::OpenUtf8File(path);
        if (!f) return "cannot read " + path;
        // A folder opens on Linux and fails at the first read.
        const bool readable = std::fgetc(f) != EOF || !std::ferror(f);
        std::fclose(f);
        return readable ? std::string() : "cannot read " + path;
      });
  cmd->add_option("--first-index", c->o.first_index,
                  "the virtual modem's first storage index: 1 (the default, as SIMs count) or 0")
      ->type_name("N")
      ->group("Global options")
      ->check(CLI::Range(0, 1));
}

void AddCommands(CLI::App* app, CommandLine* c) {
  c->send = app->add_subcommand("send", "send a text to one or more numbers");
  c->send->add_option("--to", c->to, "a recipient: up to 20 digits after an optional +")
      ->allow_extra_args(false);
  c->send->add_option("text", c->words,
                      "the text (UTF-8; words are joined by spaces); without it, standard input");

  c->receive = app->add_subcommand("receive", "list and fetch the received messages");
  c->receive->add_flag("--follow", c->follow, "keep receiving until interrupted");

  c->status =
      app->add_subcommand("status", "whether the modem answers, signal, operator, service centre");

  c->baud = app->add_subcommand("baud", "tell the modem to use another baud rate (SETIPR)");
  c->baud
      ->add_option("rate", c->rate,
                   "the rate, 1 to " + std::to_string(smstag::kBaudMaxDigits) + " digits")
      ->required();

  CLI::App* pdu = app->add_subcommand("pdu", "the driver's PDU codec");
  pdu->require_subcommand(1);
  c->decode = pdu->add_subcommand(
      "decode", "decode SMS-DELIVER and SMS-SUBMIT PDUs (hex, or lines on stdin)");
  c->decode->add_option("hex", c->hex, "PDUs in hex, service-centre part first");
  c->encode = pdu->add_subcommand("encode", "the SMS-SUBMIT PDUs the driver sends for a text");
  c->encode->add_option("--to", c->pdu_to, "the recipient")->required();
  c->encode->add_option("--ref", c->ref, "the concatenation reference of a long text")
      ->check(CLI::Range(0, 255));
  c->encode->add_option("text", c->words, "the text (UTF-8; words are joined by spaces)")
      ->required();

#if !defined(_WIN32)
  // A pseudo-terminal is Linux's: Windows' build does not offer the command.
  c->modem = app->add_subcommand(
      "modem", "serve the virtual modem on a pseudo-terminal for other programs; prints its path");
  c->modem->add_flag("--pty", c->pty, "on a pseudo-terminal (the default and only way)");
  c->modem->add_option("--record", c->record,
                       "append a JSON line for each PDU a client submits to this file");
  c->modem->add_flag("--control", c->control,
                     "read control lines on standard input: sms, pdu, signal, register, "
                     "deregister, lock, unlock, drop, answer (see the README)");
#endif

  c->demo = app->add_subcommand("demo", "the driver against the virtual modem, end to end");

  for (CLI::App* cmd :
       {c->send, c->receive, c->status, c->baud, pdu, c->decode, c->encode, c->demo})
    AddGlobals(cmd, c);
  for (CLI::App* cmd : {c->send, c->receive, c->status, c->baud}) AddLoad(cmd, c);
  if (c->modem) {
    AddGlobals(c->modem, c);
    AddLoad(c->modem, c);
  }
}

// A usage error in the tool's own voice; -1 when the parse went through.
int Parse(CLI::App* app, const std::vector<std::string>& args, CommandLine* c) {
  try {
    std::vector<std::string> rest(args.rbegin(), args.rend() - 1);
    app->parse(rest);
  } catch (const CLI::CallForHelp& e) {
    return app->exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app->exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    // One voice: CLI11 starts its sentences with a capital.
    if (!what.empty() && what[0] >= 'A' && what[0] <= 'Z') what[0] = char(what[0] - 'A' + 'a');
    // The parse stopped where it failed: --json may stand after that point.
    tool::SetJsonErrors(std::find(args.begin() + 1, args.end(), "--json") != args.end(), c->o.port);
    tool::Error(what + " (see smstag --help)");
    return tool::kExitUsage;
  }
  return -1;
}

int RunSendCommand(const CommandLine& c) {
  std::string text = Join(c.words);
  if (c.words.empty()) {
    // As gammu sendsms does: the text from standard input, to its end.
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
      tool::Error("no text: give it after the options or on standard input");
      return tool::kExitUsage;
    }
  }
  return tool::RunSend(c.o, c.to, text, c.json);
}

int Dispatch(const CLI::App& app, const CommandLine& c) {
  using namespace tool;
  if (c.version) {
    PrintVersion(c.o.driver);
    return kExitOk;
  }
  if (app.get_subcommands().empty()) {
    Error("a command is required (see smstag --help)");
    return kExitUsage;
  }
  if (*c.send) return RunSendCommand(c);
  if (*c.receive) return RunReceive(c.o, c.follow, c.json);
  if (*c.status) return RunStatus(c.o, c.json);
  if (*c.baud) return RunBaud(c.o, c.rate, c.json);
  if (*c.decode) return RunPduDecode(c.hex, c.json);
  if (*c.encode) return RunPduEncode(c.pdu_to, Join(c.words), c.ref, c.json);
  if (c.modem && *c.modem) return RunModemPty(c.o, c.record, c.control);
  return RunDemo(c.o);
}

}  // namespace

int main(int argc, char** argv) {
  // --timeout counts from here.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args;
#if defined(_WIN32)
  SetConsoleOutputCP(CP_UTF8);
  // The same bytes on every platform: no CR added before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  args = Utf8Arguments();
#else
  args.assign(argv, argv + argc);
#endif
  (void)argc;
  (void)argv;

  CommandLine c;
  CLI::App app{
      "smstag: the SMS driver run as a panel's runtime runs it, against the built-in "
      "virtual modem (the default) or a modem on a serial port"};
  app.name("smstag");
  app.require_subcommand(0, 1);
  app.add_flag("--version", c.version, "the tool's version and the driver it loads");
  AddGlobals(&app, &c);
  AddLoad(&app, &c);
  AddCommands(&app, &c);
  const int usage = Parse(&app, args, &c);
  if (usage >= 0) return usage;
  c.o.deadline = start + std::chrono::seconds(c.o.timeout_s);
  // The demo prints text only.
  tool::SetJsonErrors(c.json && !*c.demo, c.o.port);
  return Dispatch(app, c);
}
