// The control lines of `smstag modem --control`: what a person or a script
// types on the modem's standard input to change it while clients talk to it,
// one command a line, each answered on standard output by "ok" or "error: ...".
//   sms SENDER TEXT      a message arrives (TEXT as in a --load file: "\n" is a
//                        line break; a long text arrives as a concatenated message)
//   pdu HEX              a message arrives as this PDU, service-centre part first
//   signal RSSI [BER]    what AT+CSQ reports from now on (0..31 or 99; BER 0..7 or 99)
//   register             the network takes the modem again
//   deregister           the network lets it go: +CREG 0, sending refused
//   lock PIN             the SIM asks for PIN ("+CPIN: SIM PIN") until AT+CPIN="PIN"
//   unlock               the SIM asks for nothing
//   drop                 the modem stops answering: it takes bytes and says nothing
//   answer               it answers again, its state as it was
// Words are separated by spaces or tabs; blank lines and lines starting with
// "#" are skipped.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "virtual_modem.h"

namespace tool {

struct ControlCommand {
  enum Kind {
    kNone,  // a blank line or a comment
    kSms,
    kPdu,
    kSignal,
    kRegister,
    kDeregister,
    kLock,
    kUnlock,
    kDrop,
    kAnswer,
  } kind = kNone;
  std::string sender, text;  // kSms; text unescaped
  std::string pdu;           // kPdu, as given
  std::string pin;           // kLock
  int rssi = 0, ber = 99;    // kSignal
};

// False, with the reason in *error, for a line that is not a command.
bool ParseControl(const std::string& line, ControlCommand* out, std::string* error);

// Acts on modem; false with the reason (a text that cannot be coded, storage
// full). *ref numbers the concatenated messages sms makes.
bool ApplyControl(const ControlCommand& c, host::VirtualModem* modem, uint16_t* ref,
                  std::string* error);

// Reads control lines from fd until its end or stop, applying each and
// answering on answers. POSIX only.
void ServeControl(int fd, host::VirtualModem* modem, const std::atomic<bool>& stop,
                  std::FILE* answers);

}  // namespace tool
