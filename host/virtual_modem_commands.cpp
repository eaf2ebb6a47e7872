// What the virtual modem makes of a command line: the line is split into its
// commands (V.250 5.2), and each command is looked up by name in one table of
// (name, handler) rows. A handler adds its information text and returns the
// command's result; the line ends with the first failure, a prompt, or OK.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "text_mode.h"
#include "virtual_modem.h"

namespace host {

namespace {

// TS 23.040 9.2.2.2: the longest SMS-SUBMIT TPDU (7-octet header minimum plus
// 12-octet address, 7-octet validity period and 140 octets of user data).
constexpr int kMaxTpdu = 164;
// Rate looks a requested speed up here, and its "=?" reply spells the same speeds out as text, so
// a speed added to one belongs in the other too.
constexpr int kRates[] = {0,     1200,  2400,   4800,   9600,   19200,
                          38400, 57600, 115200, 230400, 460800, 921600};

// TS 27.005 3.1 <stat> in text mode, by its PDU-mode number.
constexpr const char* kStatNames[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT", "ALL"};

// TS 27.007 9.2.1: the +CME ERROR codes this model gives, with their text.
struct CmeText {
  int code;
  const char* text;
};
// Final walks this table when AT+CMEE=2 asks for text. A code without a row is printed as
// "unknown", so a handler that returns a new Cme code needs a row here.
constexpr CmeText kCmeTexts[] = {
    {3, "operation not allowed"}, {4, "operation not supported"}, {11, "SIM PIN required"},
    {16, "incorrect password"},   {30, "no network service"},     {50, "Incorrect parameters"},
};

// Upper case and no spaces outside double quotes: V.250 5.2.1 ignores case and
// spaces in command names, but not inside strings.
std::string Normalise(const std::string& cmd) {
  // The quoted flag flips at each double quote, and the quotes stay in the output because Fields
  // and Unquote need them later. For example, at+cscs = "ucs2" becomes AT+CSCS="ucs2": the name is
  // folded, the string keeps its case. Serve passes rule prefixes through here as well, so both
  // sides of its comparison have the same form.
  std::string out;
  bool quoted = false;
  for (char c : cmd) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == ' ') continue;
    // The cast to uint8_t matters: toupper is undefined for a negative value other than EOF, and a
    // byte above 0x7F can be negative as a plain char.
    out.push_back(quoted ? c : char(std::toupper(uint8_t(c))));
  }
  return out;
}

// A whole signed decimal number, nothing else.
bool ParseInt(const std::string& s, int* v) {
  // At most nine characters, sign included, so the largest value is 999999999 and the sum below
  // cannot overflow an int. A lone "-", a leading "+" and an empty string are refused, and *v
  // keeps its old value on each refusal.
  if (s.empty() || s.size() > 9) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  int n = 0;
  for (; i < s.size(); i++) {
    if (!std::isdigit(uint8_t(s[i]))) return false;
    n = n * 10 + (s[i] - '0');
  }
  *v = s[0] == '-' ? -n : n;
  return true;
}

// Writes *v on success and leaves it alone otherwise. Handlers rely on this: they pass a live
// setting such as &m.cmgf_ directly, and a refused number must not disturb it.
bool ParseIntIn(const std::string& s, int lo, int hi, int* v) {
  int n = 0;
  if (!ParseInt(s, &n) || n < lo || n > hi) return false;
  *v = n;
  return true;
}

// Takes both letter cases and gives -1 for anything else, which TpduLength uses to reject text
// that is not hex.
int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The parameters of a set command, split at commas outside quotes; quotes kept.
std::vector<std::string> Fields(const std::string& arg) {
  // Starts with one empty field, so the result has at least one element and callers may read
  // element 0 without a check. An empty argument gives one empty field, "1,4" gives two, and "1,"
  // gives "1" and an empty one, which Numbers reads as "leave this value".
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : arg) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// The text of a quoted string parameter; false when it is not one.
bool Unquote(const std::string& field, std::string* out) {
  // The size test comes first so that a lone quote character is not taken as both the opening and
  // the closing one. *out is written only when the field is accepted.
  if (field.size() < 2 || field.front() != '"' || field.back() != '"') return false;
  *out = field.substr(1, field.size() - 2);
  return true;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back
// (the civil-date algorithms of H. Hinnant): the host's time functions differ.
long long DaysFromCivil(int y, int m, int d) {
  // January and February are counted as months of the year before, so a year starts in March and
  // the leap day falls at its end. For 1970-01-01 this gives y = 1969, era 4 and yoe 369.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. C++ division rounds toward zero, so negative years are
  // shifted by 399 first to round down.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Day of the March-based year, from 0. January is month 10 of that year, so 1 January gives (153
  // * 10 + 2) / 5 + 1 - 1 = 306.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. Continuing the example: 4 * 146097 +
  // 369 * 365 + 92 - 3 + 306 = 719468, so the result is 0.
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// The inverse of DaysFromCivil, through the same March-based eras. For z = 0 the day of era is
// 135080, which gives yoe 369, doy 306 and mp 10; that becomes day 1, month 1, and the year goes
// up by one to 1970 because the month is January.
void CivilFromDays(long long z, int* y, int* m, int* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Removes the leap days counted so far before dividing by 365. Without these corrections the
  // last days of a long span would land in the following year.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(yoe + era * 400 + (*m <= 2));
}

}  // namespace

// The first octet says how many service-centre octets follow it, so the TPDU is what remains after
// that octet and those. With "00" in front nothing follows: "0011" has two octets and gives 2 - 1
// - 0 = 1. With "07" in front, eight octets are taken off the total.
int TpduLength(const std::string& hex) {
  if (hex.size() < 2 || hex.size() % 2) return -1;
  for (char c : hex) {
    if (HexNibble(c) < 0) return -1;
  }
  int smsc = HexNibble(hex[0]) * 16 + HexNibble(hex[1]);
  int n = int(hex.size() / 2) - 1 - smsc;
  // A negative count means the string ends inside its service-centre part. Zero is a valid result
  // here; Accept refuses it later because there is no first TPDU octet to look at.
  return n < 0 ? -1 : n;
}

struct VirtualModem::Commands {
  // One command of a line: "+CMGF=1" is {"+CMGF", kSet, "1"}, "E0" is {"E", kAction, "0"},
  // "S7=60" is {"S", kSet, "60", 7}.
  struct Cmd {
    // In upper case and with its leading "+" or "&", exactly as it is spelled in kTable, because
    // Run compares the two strings directly.
    std::string name;
    enum Form { kAction, kSet, kRead, kTest } form = kAction;
    std::string arg;
    // Set by SplitSParameter alone. It stays -1 when a bare "S" is parsed as a basic command, and
    // SRegister refuses that.
    int reg = -1;
  };
  struct Result {
    enum Kind { kOk, kError, kCme, kCms, kPrompt } kind;
    // The number for kCme and kCms; 0 and unread for the other kinds.
    int code;
  };
  // Which standard's errors a command gives: a failure of a TS 27.007 command
  // follows AT+CMEE, one of TS 27.005 is "+CMS ERROR: n", of V.250 "ERROR".
  enum Family { kV250, k27007, k27005 };
  using Handler = Result (*)(VirtualModem& m, const Cmd& c, std::string& out);
  // Run takes the first row whose name equals the command's name. The family decides how a failure
  // is worded when the SIM still wants its PIN and when a TS 27.005 handler returns a Cme result.
  struct Row {
    const char* name;
    Handler handler;
    Family family;
    bool needs_sim;  // refused while the SIM waits for its PIN
  };
  // Ends with a row whose name is null. Run and ListCommands both stop there, so new rows go
  // before it.
  static const Row kTable[];

  static Result Ok() { return {Result::kOk, 0}; }
  static Result Error() { return {Result::kError, 0}; }
  static Result Cme(int n) { return {Result::kCme, n}; }
  static Result Cms(int n) { return {Result::kCms, n}; }
  static Result Prompted() { return {Result::kPrompt, 0}; }

  // V.250 5.7.1: information text framed by the line ends ATV chooses.
  static void Info(const VirtualModem& m, std::string& out, const std::string& text) {
    // Appends to out and sends nothing. Run collects the text of all the commands on a line and
    // hands it over together with the final result.
    out += m.verbose_ ? "\r\n" + text + "\r\n" : text + "\r\n";
  }

  // Makes the closing result of a line from the settings in force at that moment, so ATV0 or ATQ1
  // already shapes the answer to its own line. Quiet mode drops errors as well as OK, while
  // information text gathered by Info still goes out.
  static std::string Final(const VirtualModem& m, Result r) {
    if (m.quiet_) return "";
    auto framed = [&](const std::string& t) {
      return m.verbose_ ? "\r\n" + t + "\r\n" : t + "\r\n";
    };
    switch (r.kind) {
      case Result::kOk:
        // With ATV0 the result is a digit and a lone CR: 0 for OK and, at the end of this
        // function, 4 for ERROR.
        return m.verbose_ ? "\r\nOK\r\n" : "0\r";
      case Result::kCme:
        if (m.cmee_ == 1) return framed("+CME ERROR: " + std::to_string(r.code));
        if (m.cmee_ == 2) {
          for (const CmeText& t : kCmeTexts) {
            if (t.code == r.code) return framed(std::string("+CME ERROR: ") + t.text);
          }
          return framed("+CME ERROR: unknown");
        }
        // With AT+CMEE=0 a Cme result falls out of the switch and becomes a plain ERROR. A Cms
        // result has no such setting and keeps its number.
        break;
      case Result::kCms:
        return framed("+CMS ERROR: " + std::to_string(r.code));
      default:
        break;
    }
    return m.verbose_ ? "\r\nERROR\r\n" : "4\r";
  }

  static bool Split(const std::string& s, std::vector<Cmd>* out);
  // One command of each syntax from s[*at], *at moved past it; false when malformed.
  static bool SplitExtended(const std::string& s, size_t* at, Cmd* c);
  static bool SplitSParameter(const std::string& s, size_t* at, Cmd* c);
  static bool SplitBasic(const std::string& s, size_t* at, Cmd* c);
  static void Run(VirtualModem& m, const std::string& line);

  // A setting of one number from lo to hi: set, read as "name: v", test as "name: (lo-hi)".
  static Result Number(VirtualModem& m, const Cmd& c, std::string& out, int* v, int lo, int hi) {
    // The bounds apply to setting alone; reading prints *v as it is. The action form, such as a
    // bare AT+CMEE, falls into the last branch and is refused with 50, and a number out of range
    // leaves the setting as it was.
    if (c.form == Cmd::kRead) {
      Info(m, out, c.name + ": " + std::to_string(*v));
    } else if (c.form == Cmd::kTest) {
      Info(m, out, c.name + ": (" + std::to_string(lo) + "-" + std::to_string(hi) + ")");
    } else if (c.form != Cmd::kSet || !ParseIntIn(c.arg, lo, hi, v)) {
      return Cme(50);
    }
    return Ok();
  }
  // A query that has only its action and test forms.
  static Result Fixed(VirtualModem& m, const Cmd& c, std::string& out, const std::string& text) {
    // The test form is answered with a bare OK, so a client can probe for the command without
    // getting its text.
    if (c.form == Cmd::kTest) return Ok();
    if (c.form != Cmd::kAction) return Cme(50);
    Info(m, out, text);
    return Ok();
  }

  // ---- V.250 basic commands.
  // A switch set by 0 or 1, 0 when the number is left out (V.250 5.3.1).
  static Result Switch(const Cmd& c, bool* on) {
    int v = 0;
    // An empty argument keeps v at 0, so "ATE" means the same as "ATE0". A refused number leaves
    // the switch untouched.
    if (!c.arg.empty() && !ParseIntIn(c.arg, 0, 1, &v)) return Error();
    *on = v == 1;
    return Ok();
  }
  static Result Echo(VirtualModem& m, const Cmd& c, std::string&) { return Switch(c, &m.echo_); }
  static Result Verbose(VirtualModem& m, const Cmd& c, std::string&) {
    return Switch(c, &m.verbose_);
  }
  static Result Quiet(VirtualModem& m, const Cmd& c, std::string&) { return Switch(c, &m.quiet_); }
  static Result Reset(VirtualModem& m, const Cmd& c, std::string&) {
    if (!c.arg.empty() && c.arg != "0") return Error();
    m.ResetProfile();
    return Ok();
  }
  // Settings of a real line (&C, &D, &K, &W, X, L, M): taken, with nothing on
  // a virtual line to act on.
  static Result LineSetting(VirtualModem&, const Cmd& c, std::string&) {
    int v = 0;
    // The number is parsed to check that it is a single setting from 0 to 9 and is then dropped.
    return c.arg.empty() || ParseIntIn(c.arg, 0, 9, &v) ? Ok() : Error();
  }
  static Result Identify(VirtualModem& m, const Cmd& c, std::string& out) {
    int n = 0;
    if (!c.arg.empty() && !ParseIntIn(c.arg, 0, 9, &n)) return Error();
    const ModemIdentity& id = m.identity_;
    const std::string texts[] = {id.manufacturer + " " + id.model, id.revision, id.imei,
                                 id.manufacturer, id.model};
    // ATI0 to ATI4 pick an entry; ATI5 to ATI9 are accepted and fall back to entry 0, the
    // manufacturer and model.
    Info(m, out, texts[size_t(n) < std::size(texts) ? size_t(n) : 0]);
    return Ok();
  }
  static Result SRegister(VirtualModem& m, const Cmd& c, std::string& out) {
    // The parser allows three digits, so S999 gets this far. The check keeps the index within the
    // 13 registers of sregs_.
    if (c.reg < 0 || size_t(c.reg) >= std::size(m.sregs_)) return Error();
    int& r = m.sregs_[c.reg];
    if (c.form == Cmd::kRead) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%03d", r);  // V.250 6.2: three digits
      Info(m, out, buf);
      return Ok();
    }
    // "S7=" with nothing after it sets 0. ParseIntIn writes through r only when the value is from
    // 0 to 255, so a refused value keeps the register and the three-digit reading above stays
    // within its buffer.
    return ParseIntIn(c.arg.empty() ? "0" : c.arg, 0, 255, &r) ? Ok() : Error();
  }
  static Result Rate(VirtualModem& m, const Cmd& c, std::string& out) {
    int v = 0;
    if (c.form == Cmd::kRead) {
      Info(m, out, "+IPR: " + std::to_string(m.ipr_));
    } else if (c.form == Cmd::kTest) {
      Info(m, out, "+IPR: (0),(1200,2400,4800,9600,19200,38400,57600,115200,230400,460800,921600)");
    } else if (c.form == Cmd::kSet && ParseInt(c.arg, &v) &&
               std::find(std::begin(kRates), std::end(kRates), v) != std::end(kRates)) {
      m.ipr_ = v;
    } else {
      return Error();
    }
    return Ok();
  }

  // ---- TS 27.007: identity, SIM, network.
  static Result Manufacturer(VirtualModem& m, const Cmd& c, std::string& out) {
    return Fixed(m, c, out, m.identity_.manufacturer);
  }
  static Result Model(VirtualModem& m, const Cmd& c, std::string& out) {
    return Fixed(m, c, out, m.identity_.model);
  }
  static Result Revision(VirtualModem& m, const Cmd& c, std::string& out) {
    return Fixed(m, c, out, m.identity_.revision);
  }
  static Result Serial(VirtualModem& m, const Cmd& c, std::string& out) {
    return Fixed(m, c, out, m.identity_.imei);
  }
  static Result Subscriber(VirtualModem& m, const Cmd& c, std::string& out) {
    return Fixed(m, c, out, m.identity_.imsi);
  }
  static Result Capabilities(VirtualModem& m, const Cmd& c, std::string& out) {
    return Fixed(m, c, out, "+GCAP: +CGSM");
  }
  static Result ListCommands(VirtualModem& m, const Cmd& c, std::string& out) {
    std::string all;
    // Built from kTable itself, so a new row is listed without further work. Entries are joined by
    // CR LF with none at the end, because Info adds the closing one.
    for (const Row* r = kTable; r->name; r++) {
      if (!all.empty()) all += "\r\n";
      all += std::string("AT") + r->name;
    }
    return Fixed(m, c, out, all);
  }
  // A PIN as a string, or as the bare digits many clients send.
  static bool PinField(const std::string& field, std::string* pin) {
    // The quoted form may hold any text. The bare form must be all digits, so a stray word or an
    // unfinished quote is refused and Pin answers 50.
    if (Unquote(field, pin)) return true;
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return false;
    *pin = field;
    return true;
  }
  static Result Pin(VirtualModem& m, const Cmd& c, std::string& out) {
    std::string pin;
    if (c.form == Cmd::kRead) {
      Info(m, out, m.pin_.empty() ? "+CPIN: READY" : "+CPIN: SIM PIN");
    } else if (c.form == Cmd::kSet && PinField(Fields(c.arg)[0], &pin)) {
      // A PIN sent when none is wanted is refused with 3, whatever it is. The right PIN clears
      // pin_, which makes the query report READY and opens the table rows marked needs_sim; a
      // wrong one changes nothing and may be tried again.
      if (m.pin_.empty()) return Cme(3);
      if (pin != m.pin_) return Cme(16);
      m.pin_.clear();
    } else if (c.form != Cmd::kTest) {
      return Cme(50);
    }
    return Ok();
  }
  // TS 27.007 7.2, 10.1.19, 10.1.22: "<stat>[,<lac>,<ci>]" after "+CREG: <n>,",
  // stat 1 is home, 0 none; the location from <n> 2 on. The packet domain
  // (+CGREG, +CEREG) counts as registered while attached.
  static std::string RegState(const VirtualModem& m, int n, bool packet) {
    // Being attached does not count without the network: the packet state needs both flags, the
    // circuit state needs registered_ alone.
    bool on = m.registered_ && (!packet || m.attached_);
    std::string s = std::to_string(on ? 1 : 0);
    // For n = 2 and a registered modem the result is 1,"1A2B","C3D4", so the query reads +CREG:
    // 2,1,"1A2B","C3D4". For n = 1, or when not registered, the digit stands alone.
    return n >= 2 && on ? s + ",\"1A2B\",\"C3D4\"" : s;
  }
  static Result Registration(VirtualModem& m, const Cmd& c, std::string& out, int* n, int hi,
                             bool packet) {
    // The query adds the live state to the setting and so cannot use Number's read form, which
    // prints the setting alone. Set and test go through Number with the bound hi.
    if (c.form == Cmd::kRead) {
      Info(m, out, c.name + ": " + std::to_string(*n) + "," + RegState(m, *n, packet));
      return Ok();
    }
    return Number(m, c, out, n, 0, hi);
  }
  static Result Creg(VirtualModem& m, const Cmd& c, std::string& out) {
    return Registration(m, c, out, &m.creg_, 2, false);
  }
  static Result Cgreg(VirtualModem& m, const Cmd& c, std::string& out) {
    return Registration(m, c, out, &m.cgreg_, 2, true);
  }
  static Result Cereg(VirtualModem& m, const Cmd& c, std::string& out) {
    return Registration(m, c, out, &m.cereg_, 5, true);
  }
  // Each line goes out only when the client has enabled that report. RegState reads the flags as
  // they are now, so a caller has to change registered_ or attached_ before calling this.
  static void AnnouncePacket(VirtualModem& m) {
    if (m.cgreg_) m.EmitUnsolicitedLocked("+CGREG: " + RegState(m, m.cgreg_, true));
    if (m.cereg_) m.EmitUnsolicitedLocked("+CEREG: " + RegState(m, m.cereg_, true));
  }
  // TS 27.007 10.1.9: attached to the packet service; attaching needs the network.
  static Result Attach(VirtualModem& m, const Cmd& c, std::string& out) {
    int v = 0;
    if (c.form == Cmd::kRead) {
      // attached_ holds what the client asked for and survives a loss of network, so the answer
      // has to combine it with registered_. Once the network is back the modem counts as attached
      // again without a new AT+CGATT=1.
      Info(m, out, "+CGATT: " + std::to_string(m.registered_ && m.attached_ ? 1 : 0));
      return Ok();
    }
    if (c.form == Cmd::kTest) {
      Info(m, out, "+CGATT: (0,1)");
      return Ok();
    }
    if (c.form != Cmd::kSet || !ParseIntIn(c.arg, 0, 1, &v)) return Cme(50);
    if (v == 1 && !m.registered_) return Cme(30);
    // Announces a real change only. Repeating AT+CGATT=1 answers OK and emits no further +CGREG or
    // +CEREG line.
    if (m.attached_ != (v == 1)) {
      m.attached_ = v == 1;
      AnnouncePacket(m);
    }
    return Ok();
  }
  static Result Signal(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kTest) {
      Info(m, out, "+CSQ: (0-31,99),(0-7,99)");
      return Ok();
    }
    if (c.form != Cmd::kAction || !c.arg.empty()) return Error();
    Info(m, out, "+CSQ: " + std::to_string(m.rssi_) + "," + std::to_string(m.ber_));
    return Ok();
  }
  static Result Operator(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kRead) {
      // Format 2 picks the numeric code; 0 and 1 share the one name. With the defaults and after
      // AT+COPS=3,2 the query gives +COPS: 0,2,"46000". When the chosen string is empty or the
      // modem is not registered, only the mode is given.
      const std::string& op = m.cops_format_ == 2 ? m.operator_numeric_ : m.operator_name_;
      if (op.empty() || !m.registered_) {
        Info(m, out, "+COPS: " + std::to_string(m.cops_mode_));
      } else {
        Info(m, out,
             "+COPS: " + std::to_string(m.cops_mode_) + "," + std::to_string(m.cops_format_) + "," +
                 Quote(op));
      }
      return Ok();
    }
    if (c.form == Cmd::kTest) {
      // TS 27.007 7.3: (<stat>,long,short,numeric), then the modes and formats.
      std::string list;
      if (m.registered_) {
        list = "(2," + Quote(m.operator_name_) + "," + Quote(m.operator_name_) + "," +
               Quote(m.operator_numeric_) + ")";
      }
      Info(m, out, "+COPS: " + list + ",,(0,3),(0-2)");
      return Ok();
    }
    // Automatic selection is accepted and changes nothing. Apart from this, a set command is
    // accepted only as "3,f" with f from 0 to 2, which picks the format of the next query; other
    // modes are refused.
    if (c.form == Cmd::kSet && c.arg == "0") return Ok();
    if (c.form == Cmd::kSet && c.arg.size() == 3 && c.arg.rfind("3,", 0) == 0 && c.arg[2] >= '0' &&
        c.arg[2] <= '2') {
      m.cops_format_ = c.arg[2] - '0';
      return Ok();
    }
    return Error();
  }
  // TS 27.007 8.2: 1 is full functionality; 0 and 4 leave the network.
  static Result Functionality(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kRead) {
      Info(m, out, "+CFUN: " + std::to_string(m.cfun_));
      return Ok();
    }
    if (c.form == Cmd::kTest) {
      Info(m, out, "+CFUN: (0,1,4),(0,1)");
      return Ok();
    }
    static constexpr int lo[] = {0, 0}, hi[] = {4, 1};
    // Starts from the current level, so an empty first parameter keeps it. Numbers can only check
    // a range, so 2 and 3, which lie between the supported 0, 1 and 4, are refused separately. The
    // second parameter is checked and then ignored.
    int v[2] = {m.cfun_, 0};
    if (c.form != Cmd::kSet || !Numbers(c.arg, 2, lo, hi, v) || v[0] == 2 || v[0] == 3)
      return Cme(50);
    m.cfun_ = v[0];
    // cfun_ must be set before this call, which works out the registration from it and announces a
    // change if there is one. Setting the same level again announces nothing.
    m.UpdateRegistration();
    return Ok();
  }
  static Result ErrorMode(VirtualModem& m, const Cmd& c, std::string& out) {
    return Number(m, c, out, &m.cmee_, 0, 2);
  }
  static Result Battery(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kTest) {
      Info(m, out, "+CBC: (0-3),(0-100)");
      return Ok();
    }
    return Fixed(m, c, out, "+CBC: 0,100");
  }
  // TS 27.007 8.15: "yy/MM/dd,hh:mm:ss±zz", the host's clock moved by what was set.
  static Result Clock(VirtualModem& m, const Cmd& c, std::string& out) {
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    if (c.form == Cmd::kRead) {
      long long t = now + m.clock_offset_s_;
      // Division rounds toward zero, so a time before 1970 needs one day less to leave secs
      // between 0 and 86399. For t = -1 this gives day -1 and second 86399.
      long long days = t / 86400 - (t % 86400 < 0), secs = t - days * 86400;
      int y = 0, mo = 0, d = 0;
      CivilFromDays(days, &y, &mo, &d);
      char buf[80];
      std::snprintf(buf, sizeof buf, "+CCLK: \"%02d/%02d/%02d,%02d:%02d:%02d+00\"", y % 100, mo, d,
                    int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
      Info(m, out, buf);
      return Ok();
    }
    if (c.form == Cmd::kTest) return Ok();
    std::string v;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, zone = 0;
    char sign = '+';
    // Six converted fields are enough, so the zone may be left out; sign and zone then keep their
    // defaults of plus and zero.
    if (c.form != Cmd::kSet || !Unquote(c.arg, &v) ||
        std::sscanf(v.c_str(), "%2d/%2d/%2d,%2d:%2d:%2d%c%2d", &y, &mo, &d, &h, &mi, &sec, &sign,
                    &zone) < 6 ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) {
      return Cme(50);
    }
    long long set = DaysFromCivil(2000 + y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
    // The zone counts quarter hours, so +32 is 32 * 15 * 60 = 28800 seconds, or 8 hours. Taking it
    // off gives universal time, and the difference from the host's clock is what is kept, so the
    // modem's clock keeps running. A clock set to 24/01/01,08:00:00+32 reads back at once as
    // 24/01/01,00:00:00+00.
    m.clock_offset_s_ = set - (sign == '-' ? -zone : zone) * 15LL * 60 - now;
    return Ok();
  }
  static Result Charset(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kRead) {
      Info(m, out, "+CSCS: " + Quote(m.cscs_));
      return Ok();
    }
    if (c.form == Cmd::kTest) {
      Info(m, out, "+CSCS: (\"GSM\",\"IRA\",\"UCS2\",\"HEX\")");
      return Ok();
    }
    for (const char* set : {"GSM", "IRA", "UCS2", "HEX"}) {
      // Normalise leaves quoted text alone, so the comparison is exact: "UCS2" is accepted, "ucs2"
      // and an unquoted UCS2 are not.
      if (c.form == Cmd::kSet && c.arg == Quote(set)) {
        m.cscs_ = set;
        return Ok();
      }
    }
    return Cme(50);
  }

  // ---- TS 27.005: message service, storage, format.
  static Result Service(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kRead) {
      Info(m, out, "+CSMS: " + std::to_string(m.csms_) + ",1,1,1");
    } else if (c.form == Cmd::kTest) {
      Info(m, out, "+CSMS: (0,1)");
    } else if (c.form == Cmd::kSet && ParseIntIn(c.arg, 0, 1, &m.csms_)) {
      Info(m, out, "+CSMS: 1,1,1");
    } else {
      return Cms(302);
    }
    return Ok();
  }
  // Used slots, then capacity: three messages in a storage of 30 give "3,30".
  static std::string Usage(const Store& s) {
    return std::to_string(std::count(s.used.begin(), s.used.end(), true)) + "," +
           std::to_string(s.slots.size());
  }
  // TS 27.005 3.2.2: <mem1> is read and deleted, <mem2> written and sent from,
  // <mem3> takes what arrives.
  static Result Storages(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kTest) {
      Info(m, out, "+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")");
      return Ok();
    }
    if (c.form == Cmd::kRead) {
      std::string t = "+CPMS: ";
      for (int i = 0; i < 3; i++) {
        const Store& s = m.stores_[size_t(m.mem_[i])];
        t += (i ? "," : "") + Quote(s.name) + "," + Usage(s);
      }
      Info(m, out, t);
      return Ok();
    }
    std::vector<std::string> f = Fields(c.arg);
    if (c.form != Cmd::kSet || f.size() > 3) return Cms(302);
    // The choice is built in a copy and stored after all the names are known to be good, so a bad
    // third name does not leave the first two switched. Fields left out keep their storage: a lone
    // "ME" moves only the reading and deleting side.
    int chosen[3] = {m.mem_[0], m.mem_[1], m.mem_[2]};
    for (size_t i = 0; i < f.size(); i++) {
      std::string name;
      if (!Unquote(f[i], &name)) return Cms(302);
      auto it = std::find_if(m.stores_.begin(), m.stores_.end(),
                             [&](const Store& s) { return s.name == name; });
      if (it == m.stores_.end()) return Cms(302);
      chosen[i] = int(it - m.stores_.begin());
    }
    std::copy(std::begin(chosen), std::end(chosen), m.mem_);
    std::string t = "+CPMS: ";
    for (int i = 0; i < 3; i++) t += (i ? "," : "") + Usage(m.stores_[size_t(m.mem_[i])]);
    Info(m, out, t);
    return Ok();
  }
  static Result Format(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kTest) {
      Info(m, out, "+CMGF: (0,1)");
      return Ok();
    }
    // Only the read form goes through Number. Its failure would be a Cme result, while a bad
    // AT+CMGF value is answered with a plain ERROR.
    if (c.form == Cmd::kRead) return Number(m, c, out, &m.cmgf_, 0, 1);
    return c.form == Cmd::kSet && ParseIntIn(c.arg, 0, 1, &m.cmgf_) ? Ok() : Error();
  }
  static Result ShowHeader(VirtualModem& m, const Cmd& c, std::string& out) {
    Result r = Number(m, c, out, &m.csdh_, 0, 1);
    // Number reports a failure as Cme(50); it is replaced here so that the client sees +CMS ERROR:
    // 305.
    return r.kind == Result::kOk ? r : Cms(305);
  }
  // A set command of up to n numbers, each from lo[i] to hi[i]; empty ones stay.
  static bool Numbers(const std::string& arg, int n, const int* lo, const int* hi, int* v) {
    std::vector<std::string> f = Fields(arg);
    if (f.size() > size_t(n)) return false;
    // Works on a copy so that one bad field leaves all the settings as they were. Fields that are
    // empty or missing keep their value: AT+CNMI=2,1 changes the first two numbers, and "2,,0"
    // changes the first and the third.
    std::vector<int> got(v, v + n);
    for (size_t i = 0; i < f.size(); i++) {
      if (!f[i].empty() && !ParseIntIn(f[i], lo[i], hi[i], &got[i])) return false;
    }
    std::copy(got.begin(), got.end(), v);
    return true;
  }
  static Result TextParameters(VirtualModem& m, const Cmd& c, std::string& out) {
    static constexpr int lo[] = {0, 0, 0, 0}, hi[] = {255, 255, 255, 255};
    if (c.form == Cmd::kRead) {
      Info(m, out,
           "+CSMP: " + std::to_string(m.csmp_[0]) + "," + std::to_string(m.csmp_[1]) + "," +
               std::to_string(m.csmp_[2]) + "," + std::to_string(m.csmp_[3]));
      return Ok();
    }
    if (c.form == Cmd::kTest) return Ok();
    return c.form == Cmd::kSet && Numbers(c.arg, 4, lo, hi, m.csmp_) ? Ok() : Cms(305);
  }
  // TS 27.005 3.4.1. Cell broadcast and status reports are taken but never come.
  static Result Indications(VirtualModem& m, const Cmd& c, std::string& out) {
    static constexpr int lo[] = {0, 0, 0, 0, 0}, hi[] = {3, 3, 3, 2, 1};
    if (c.form == Cmd::kRead) {
      std::string t = "+CNMI: ";
      for (int i = 0; i < 5; i++) t += (i ? "," : "") + std::to_string(m.cnmi_[i]);
      Info(m, out, t);
      return Ok();
    }
    if (c.form == Cmd::kTest) {
      Info(m, out, "+CNMI: (0-3),(0-3),(0-3),(0-2),(0,1)");
      return Ok();
    }
    return c.form == Cmd::kSet && Numbers(c.arg, 5, lo, hi, m.cnmi_) ? Ok() : Cms(303);
  }
  static Result Acknowledge(VirtualModem&, const Cmd& c, std::string&) {
    return c.form == Cmd::kAction || c.form == Cmd::kTest ? Ok() : Cms(303);
  }
  static Result ServiceCentre(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kRead) {
      Info(m, out, "+CSCA: " + Quote(m.smsc_) + "," + std::to_string(m.smsc_type_));
      return Ok();
    }
    if (c.form == Cmd::kTest) return Ok();
    const std::string& a = c.arg;
    if (c.form != Cmd::kSet || a.rfind('"', 0) != 0) return Error();
    size_t close = a.find('"', 1);
    if (close == std::string::npos) return Error();
    // Without a type after the address, a leading "+" means international, 145, and anything else
    // means 129. An explicit type replaces this guess. Reading a[1] is in range because the
    // closing quote was found at position 1 or later.
    int type = a[1] == '+' ? 145 : 129;
    if (close + 1 < a.size() && (a[close + 1] != ',' || !ParseInt(a.substr(close + 2), &type)))
      return Error();
    m.smsc_ = a.substr(1, close - 1);
    m.smsc_type_ = type;
    return Ok();
  }

  // A <stat> of a command: a number in PDU mode, a name in text mode.
  static bool Stat(const VirtualModem& m, const std::string& field, int* stat) {
    // Both forms accept 4, "ALL", which is a filter and not a state a message can have. A caller
    // that stores the value has to refuse 4 itself, as Body does.
    if (m.cmgf_ == 0) return ParseIntIn(field, 0, 4, stat);
    std::string name;
    if (!Unquote(field, &name)) return false;
    for (int i = 0; i < 5; i++) {
      if (name != kStatNames[i]) continue;
      *stat = i;
      return true;
    }
    return false;
  }
  static std::string TextHeader(const VirtualModem& m, const StoredMessage& s, bool listing) {
    TextView t;
    std::string stat = Quote(kStatNames[s.stat]);
    // A PDU that cannot be viewed as text still gets a header, with empty fields and no data line,
    // so one odd message does not stop a listing.
    if (!ViewPdu(s.pdu, m.cscs_, &t)) return stat + ",,";
    std::string head = stat + "," + Quote(ToCharset(t.address, m.cscs_)) + ",";
    // A received message has an empty name field and then its time stamp: "REC
    // READ","<address>",,"<time>". For a submitted one the branches below decide how many empty
    // fields follow the address.
    if (t.deliver) head += "," + Quote(t.scts);
    if (listing) {
      if (!t.deliver) head += ",";
      if (m.csdh_) head += "," + std::to_string(t.toa) + "," + std::to_string(t.length);
    } else if (m.csdh_) {
      head += "," + std::to_string(t.toa) + "," + std::to_string(t.fo) + "," +
              std::to_string(t.pid) + "," + std::to_string(t.dcs) + ",";
      // Only submitted messages have this field. It is printed empty when vp is negative, so the
      // fields after it keep their places.
      if (!t.deliver) head += (t.vp >= 0 ? std::to_string(t.vp) : "") + ",";
      head += Quote(t.sca) + "," + std::to_string(t.tosca) + "," + std::to_string(t.length);
    }
    return head + "\r\n" + t.data;
  }
  static Result List(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kTest) {
      Info(m, out,
           m.cmgf_ ? "+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")"
                   : "+CMGL: (0-4)");
      return Ok();
    }
    int stat = 0;  // TS 27.005 3.4.2: the default is "received unread"
    if (c.form == Cmd::kRead) return Error();
    // The two modes refuse differently: text mode answers 305 for an unknown name, while PDU mode
    // answers ERROR for something that is not a number and 304 for a number outside 0 to 4. A bare
    // AT+CMGL passes both checks and lists the unread messages.
    if (c.form == Cmd::kSet && m.cmgf_ && !Stat(m, c.arg, &stat)) return Cms(305);
    if (c.form == Cmd::kSet && m.cmgf_ == 0) {
      if (!ParseInt(c.arg, &stat)) return Error();
      if (stat < 0 || stat > 4) return Cms(304);
    }
    out += m.ListEntries(stat);
    return Ok();
  }
  static Result Read(VirtualModem& m, const Cmd& c, std::string& out) {
    int v = 0;
    if (c.form == Cmd::kTest) return Ok();
    if (c.form != Cmd::kSet || !ParseInt(c.arg, &v)) return Error();
    // Reads from the first chosen storage. An index that is free or out of range gives a null
    // pointer and the answer 321.
    StoredMessage* s = m.Find(m.stores_[size_t(m.mem_[0])], v);
    if (!s) return Cms(321);
    if (m.cmgf_) {
      Info(m, out, "+CMGR: " + TextHeader(m, *s, false));
    } else {
      Info(
          m, out,
          "+CMGR: " + std::to_string(s->stat) + ",," + std::to_string(s->length) + "\r\n" + s->pdu);
    }
    // Changed after the text is built, so the first reading still reports the message as unread
    // and the next one as read.
    if (s->stat == kRecUnread) s->stat = kRecRead;
    return Ok();
  }
  static Result Delete(VirtualModem& m, const Cmd& c, std::string& out) {
    Store& st = m.stores_[size_t(m.mem_[0])];
    if (c.form == Cmd::kTest) {
      Info(m, out,
           "+CMGD: (" + std::to_string(m.first_index_) + "-" +
               std::to_string(m.first_index_ + int(st.slots.size()) - 1) + "),(0-4)");
      return Ok();
    }
    if (c.form != Cmd::kSet) return Error();
    std::vector<std::string> f = Fields(c.arg);
    int v = 0, flag = 0;
    if (f.size() > 2 || (f.size() == 2 && !ParseIntIn(f[1], 0, 4, &flag))) return Error();
    // The index may be left empty only when a flag from 1 to 4 is given. With such a flag an index
    // that is present must be a number but is otherwise ignored: AT+CMGD=1,4 empties the storage.
    if (!ParseInt(f[0], &v) && !(flag > 0 && f[0].empty())) return Error();
    if (flag == 0) {
      StoredMessage* s = m.Find(st, v);
      if (!s) return Cms(321);
      // Find has already matched v to a used slot, so the subtraction gives a valid position.
      m.Drop(st, size_t(v - m.first_index_));
      return Ok();
    }
    // TS 27.005 3.5.4 <delflag> 1..4: read; read and sent; read, sent and unsent; all.
    for (size_t i = 0; i < st.slots.size(); i++) {
      int s = st.slots[i].stat;
      // Each flag adds one state to those of the flag before, and unread messages go only with
      // flag 4. With flag 2, for example, states 1 and 3 are dropped while 0 and 2 stay.
      bool drop = flag == 4 || s == kRecRead || (flag >= 2 && s == kStoSent) ||
                  (flag >= 3 && s == kStoUnsent);
      if (st.used[i] && drop) m.Drop(st, i);
    }
    return Ok();
  }
  // "AT+CMGS=<length>" / "AT+CMGW=<length>[,<stat>]" in PDU mode, with "<da>"
  // [,<toda>[,<stat>]] in text mode: the prompt, then the body up to Ctrl-Z.
  static Result Body(VirtualModem& m, const Cmd& c, std::string& out, Prompt what) {
    if (c.form == Cmd::kTest) return Ok();
    // Refused before the prompt, so the client does not send a body that could go nowhere. Writing
    // to storage needs no network and skips this check.
    if (what == Prompt::kSend && !m.registered_) return Cms(331);  // TS 27.005 3.2.5
    std::vector<std::string> f = Fields(c.arg);
    int stat = kStoUnsent, v = 0;
    // Counts the fields of PDU mode: the length, and a state when writing. Text mode allows one
    // more, because an address and its type stand in place of the length.
    size_t max_fields = what == Prompt::kWrite ? 2 : 1;
    if (m.cmgf_) {
      m.prompt_da_.clear();
      m.prompt_toda_ = 129;
      if (c.form == Cmd::kSet) {
        // prompt_da_ and prompt_toda_ are filled in directly and reach SubmitFor after the body
        // has arrived, which is why they are reset above for each new prompt.
        if (f.size() > max_fields + 1 || !Unquote(f[0], &m.prompt_da_)) return Cms(305);
        if (f.size() > 1 && !f[1].empty() && !ParseIntIn(f[1], 0, 255, &m.prompt_toda_))
          return Cms(305);
        // A third field is possible only when writing, since the limit above is two fields for a
        // send. The state "ALL" is refused because a stored message needs a state of its own.
        if (f.size() > 2 && (!Stat(m, f[2], &stat) || stat == 4)) return Cms(305);
      } else if (what == Prompt::kSend || c.form != Cmd::kAction) {
        return Cms(305);
      }
    } else {
      if (c.form != Cmd::kSet || f.size() > max_fields || !ParseInt(f[0], &v)) return Error();
      if (v < 1 || v > kMaxTpdu) return Cms(304);
      if (f.size() > 1 && !ParseIntIn(f[1], 0, 3, &stat)) return Cms(304);
    }
    // TS 27.005 3.5.1: the prompt is CR LF, '>' and a space.
    out += "\r\n> ";
    // From here on incoming bytes belong to the body, until SubmitPdu switches the mode back. It
    // uses the values stored here to tell a send from a write, to check the announced length in
    // PDU mode and to give a written message its state. In text mode announced_ is 0.
    m.mode_ = Mode::kPdu;
    m.prompt_ = what;
    m.prompt_stat_ = stat;
    m.announced_ = v;
    m.pdu_.clear();
    // Makes Run stop without a final result, since the result follows the body. Further commands
    // on the same line are dropped.
    return Prompted();
  }
  static Result Send(VirtualModem& m, const Cmd& c, std::string& out) {
    return Body(m, c, out, Prompt::kSend);
  }
  static Result Write(VirtualModem& m, const Cmd& c, std::string& out) {
    return Body(m, c, out, Prompt::kWrite);
  }
  // TS 27.005 3.5.2: a stored message sent again, to its own or another address.
  static Result SendStored(VirtualModem& m, const Cmd& c, std::string& out) {
    if (c.form == Cmd::kTest) return Ok();
    std::vector<std::string> f = Fields(c.arg);
    int v = 0, toda = -1;
    std::string da;
    if (c.form != Cmd::kSet || f.size() > 3 || !ParseInt(f[0], &v)) return Error();
    if ((f.size() > 1 && !Unquote(f[1], &da)) || (f.size() > 2 && !ParseIntIn(f[2], 0, 255, &toda)))
      return Cms(m.cmgf_ ? 305 : 304);
    StoredMessage* s = m.Find(m.stores_[size_t(m.mem_[1])], v);
    if (!s) return Cms(321);
    if (!m.registered_) return Cms(331);
    // A copy, so that a replacement address goes into what is sent and the stored message keeps
    // its own.
    std::string pdu = s->pdu;
    if (!da.empty() && !ReplaceAddress(&pdu, da, toda)) return Cms(304);
    int mr = 0;
    // The announced length is computed from the PDU itself, so what Accept really tests is the
    // message type: a stored received message is refused with 304. The counted failures and the
    // judge act in SubmitPdu and do not touch this path.
    if (!m.Accept(pdu, TpduLength(pdu), &mr)) return Cms(304);
    s->stat = kStoSent;
    Info(m, out, "+CMSS: " + std::to_string(mr));
    return Ok();
  }

  // The AT+CSMP parameters and the address given with the prompt.
  static SubmitParams SubmitFor(const VirtualModem& m) {
    // Type 129 is passed on as -1. Body also stores 129 when the client gives no type, so an
    // explicit 129 and a missing type are treated alike.
    return SubmitParams{m.csmp_[0], m.csmp_[1],   m.csmp_[2],
                        m.csmp_[3], m.prompt_da_, m.prompt_toda_ == 129 ? -1 : m.prompt_toda_};
  }
};

// Command names, with the handler that serves each. Adding a command is a row.
const VirtualModem::Commands::Row VirtualModem::Commands::kTable[] = {
    {"E", Echo, kV250, false},
    {"V", Verbose, kV250, false},
    {"Q", Quiet, kV250, false},
    {"Z", Reset, kV250, false},
    {"&F", Reset, kV250, false},
    {"I", Identify, kV250, false},
    {"S", SRegister, kV250, false},
    {"&C", LineSetting, kV250, false},
    {"&D", LineSetting, kV250, false},
    {"&K", LineSetting, kV250, false},
    {"&W", LineSetting, kV250, false},
    {"X", LineSetting, kV250, false},
    {"L", LineSetting, kV250, false},
    {"M", LineSetting, kV250, false},
    {"+IPR", Rate, kV250, false},
    {"+GMI", Manufacturer, kV250, false},
    {"+GMM", Model, kV250, false},
    {"+GMR", Revision, kV250, false},
    {"+GSN", Serial, kV250, false},
    {"+GCAP", Capabilities, kV250, false},
    {"+CGMI", Manufacturer, k27007, false},
    {"+CGMM", Model, k27007, false},
    {"+CGMR", Revision, k27007, false},
    {"+CGSN", Serial, k27007, false},
    {"+CIMI", Subscriber, k27007, true},
    {"+CLAC", ListCommands, k27007, false},
    {"+CPIN", Pin, k27007, false},
    {"+CREG", Creg, k27007, false},
    {"+CGREG", Cgreg, k27007, false},
    {"+CEREG", Cereg, k27007, false},
    {"+CGATT", Attach, k27007, false},
    {"+CSQ", Signal, k27007, false},
    {"+COPS", Operator, k27007, false},
    {"+CMEE", ErrorMode, k27007, false},
    {"+CFUN", Functionality, k27007, false},
    {"+CBC", Battery, k27007, false},
    {"+CCLK", Clock, k27007, false},
    {"+CSCS", Charset, k27007, false},
    {"+CSMS", Service, k27005, false},
    {"+CPMS", Storages, k27005, true},
    {"+CMGF", Format, k27005, false},
    {"+CSDH", ShowHeader, k27005, false},
    {"+CSMP", TextParameters, k27005, false},
    {"+CNMI", Indications, k27005, false},
    {"+CNMA", Acknowledge, k27005, false},
    {"+CSCA", ServiceCentre, k27005, true},
    {"+CMGL", List, k27005, true},
    {"+CMGR", Read, k27005, true},
    {"+CMGD", Delete, k27005, true},
    {"+CMGS", Send, k27005, true},
    {"+CMGW", Write, k27005, true},
    {"+CMSS", SendStored, k27005, true},
    {nullptr, nullptr, kV250, false},
};

namespace {

// Gives i itself when no digit stands there and s.size() when the digits run to the end, so the
// result can be used as the end of a substring.
size_t DigitsFrom(const std::string& s, size_t i) {
  while (i < s.size() && std::isdigit(uint8_t(s[i]))) i++;
  return i;
}

}  // namespace

// "+NAME", "+NAME?", "+NAME=?" or "+NAME=args", the arguments up to a ";"
// outside quotes.
bool VirtualModem::Commands::SplitExtended(const std::string& s, size_t* at, Cmd* c) {
  const size_t i = *at;
  size_t j = i + 1;
  while (j < s.size() && (std::isalnum(uint8_t(s[j])) || std::strchr("!%-./:_", s[j]))) j++;
  c->name = s.substr(i, j - i);
  // Tested before the plain "=" below; otherwise "+CMGF=?" would be read as a set command with the
  // argument "?".
  if (s.compare(j, 2, "=?") == 0) {
    c->form = Cmd::kTest;
    j += 2;
  } else if (j < s.size() && s[j] == '?') {
    c->form = Cmd::kRead;
    j++;
  } else if (j < s.size() && s[j] == '=') {
    c->form = Cmd::kSet;
    bool quoted = false;
    size_t k = ++j;
    // A ";" inside quotes belongs to the argument. In +CMGS="a;b" the whole string is kept, while
    // in +CMGF=1;+CMGL the argument is "1" and the scan stops at the ";".
    for (; k < s.size() && (quoted || s[k] != ';'); k++) {
      if (s[k] == '"') quoted = !quoted;
    }
    c->arg = s.substr(j, k - j);
    j = k;
  }
  // An extended command has to end at a ";" or at the end of the line, so "+CMGF?X" makes the
  // whole line malformed. *at moves only on success.
  if (j < s.size() && s[j] != ';') return false;
  *at = j;
  return true;
}

// "S7?" or "S7=60": a register of up to three digits, read or set.
bool VirtualModem::Commands::SplitSParameter(const std::string& s, size_t* at, Cmd* c) {
  const size_t i = *at;
  size_t j = DigitsFrom(s, i + 1);
  c->name = "S";
  // Counts the "S" and up to three digits. The limit keeps the number small enough for stoi, and
  // Split has already seen one digit after the "S", so stoi gets a non-empty string.
  if (j - i > 4) return false;
  c->reg = std::stoi(s.substr(i + 1, j - i - 1));
  if (j < s.size() && s[j] == '?') {
    c->form = Cmd::kRead;
    j++;
  } else if (j < s.size() && s[j] == '=') {
    c->form = Cmd::kSet;
    size_t k = DigitsFrom(s, j + 1);
    c->arg = s.substr(j + 1, k - j - 1);
    j = k;
  } else {
    return false;
  }
  *at = j;
  return true;
}

// A letter, or "&" and a letter, with an optional number.
bool VirtualModem::Commands::SplitBasic(const std::string& s, size_t* at, Cmd* c) {
  const size_t i = *at;
  size_t n = s[i] == '&' ? 2 : 1;
  // With "&" this looks at the character after it; Split has made sure there is one. The digits
  // that follow become the argument, so "E0V1" is parsed as E with "0" and then V with "1", with
  // no separator needed.
  if (!std::isalpha(uint8_t(s[i + n - 1]))) return false;
  size_t j = DigitsFrom(s, i + n);
  c->name = s.substr(i, n);
  c->arg = s.substr(i + n, j - i - n);
  *at = j;
  return true;
}

// V.250 5.2: after "AT", basic commands (a letter, or "&" and a letter, with
// an optional number), S-parameters ("S7=60", "S0?") and extended commands
// ("+NAME", "=...", "?", "=?"), an extended one ended by ";" or the line's end.
bool VirtualModem::Commands::Split(const std::string& s, std::vector<Cmd>* out) {
  // The helpers move i past what they took. A ";" is skipped wherever it stands between commands,
  // so empty commands do no harm, and an empty string gives no commands, which is how a bare "AT"
  // comes to answer OK.
  for (size_t i = 0; i < s.size();) {
    char ch = s[i];
    Cmd c;
    if (ch == ';') {
      i++;
      continue;
    }
    bool ok = false;
    if (ch == '+' || ch == '^' || ch == '$' || ch == '%')
      ok = SplitExtended(s, &i, &c);
    else if (ch == 'S' && i + 1 < s.size() && std::isdigit(uint8_t(s[i + 1])))
      ok = SplitSParameter(s, &i, &c);
    else if (std::isalpha(uint8_t(ch)) || (ch == '&' && i + 1 < s.size()))
      ok = SplitBasic(s, &i, &c);
    if (!ok) return false;
    out->push_back(c);
  }
  return true;
}

void VirtualModem::Commands::Run(VirtualModem& m, const std::string& line) {
  m.BeforeReply();
  std::string out;
  std::vector<Cmd> cmds;
  // The whole line is parsed before anything runs, so a malformed command at the end keeps the
  // earlier ones from taking effect. The line has to start with its two-character "AT", which is
  // cut off here.
  if (!Split(Normalise(line).substr(2), &cmds)) return m.Out(Final(m, Error()));
  for (const Cmd& c : cmds) {
    const Row* row = kTable;
    while (row->name && c.name != row->name) row++;
    // An unknown name is found only when its turn comes. The commands before it have already run;
    // their effects stay and their text is sent ahead of the ERROR.
    if (!row->name) return m.Out(out + Final(m, Error()));
    Result r = Ok();
    if (row->needs_sim && !m.pin_.empty()) {
      r = row->family == k27005 ? Cms(311) : Cme(11);
    } else {
      r = row->handler(m, c, out);
    }
    // The collected text, which ends with the prompt, goes out without a final result; SubmitPdu
    // gives that after the body.
    if (r.kind == Result::kPrompt) return m.Out(out);
    // Shared helpers such as Number fail with a Cme result. In a TS 27.005 row it is turned into
    // that standard's form: 50 becomes 304 and other codes become 302.
    if (r.kind == Result::kCme && row->family == k27005) r = Cms(r.code == 50 ? 304 : 302);
    if (r.kind != Result::kOk) return m.Out(out + Final(m, r));
  }
  m.Out(out + Final(m, Ok()));
}

void VirtualModem::Serve(const std::string& line) {
  // Rules are tried in the order they are held, and the first that fires answers the line. A
  // matching rule that does not fire lets the search go on, so a later rule can still act. As the
  // prefix is compared with the start of the line, a command further along a joined line does not
  // match.
  for (Rule& r : rules_) {
    if (Normalise(line).rfind(Normalise(r.prefix), 0) != 0) continue;
    bool fire = false;
    if (r.count > 0) {
      r.count--;
      // A chance is drawn only when the count is used up and a probability is set, so a rule
      // without one takes nothing from the seeded random sequence.
      fire = true;
    } else if (r.probability > 0 && Chance() < r.probability) {
      fire = true;
    }
    if (fire) {
      counters_.errors_injected++;
      Fired("command error");
      return Reply("\r\n" + r.reply + "\r\n");
    }
  }
  Commands::Run(*this, line);
}

// Restores the settings of the dialogue. The chosen storages, the service centre, the line rate,
// the +COPS format and the entered PIN are not touched, so a client that sends ATZ keeps them.
void VirtualModem::ResetProfile() {
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  cmgf_ = 0;
  cscs_ = "GSM";
  // None of the registration reports stays enabled after this, so a client that wants them has to
  // ask again after ATZ.
  cmee_ = creg_ = cgreg_ = cereg_ = csdh_ = 0;
  std::fill(std::begin(cnmi_), std::end(cnmi_), 0);
  const int csmp[] = {17, 167, 0, 0};  // TS 27.005 3.3.2: SMS-SUBMIT, relative validity 24 h
  std::copy(std::begin(csmp), std::end(csmp), csmp_);
  const int sregs[] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};  // V.250 6.2, 6.3
  std::copy(std::begin(sregs), std::end(sregs), sregs_);
}

void VirtualModem::UpdateRegistration() {
  bool registered =
      network_on_ && cfun_ == 1 && !(operator_name_.empty() && operator_numeric_.empty());
  // Nothing is announced unless the combined state changes: switching the network off while
  // AT+CFUN=0 is in force is silent. registered_ is stored before the announcement because
  // RegState reads it.
  if (registered == registered_) return;
  registered_ = registered;
  RegistrationChanged();
}

void VirtualModem::RegistrationChanged() {
  // TS 27.007 7.2: "+CREG: <stat>[,<lac>,<ci>]" when enabled.
  if (creg_) EmitUnsolicitedLocked("+CREG: " + Commands::RegState(*this, creg_, false));
  Commands::AnnouncePacket(*this);
  // Wakes a thread waiting in WaitReadable, since the lines above may have put output in the
  // queue.
  readable_.notify_all();
}

std::string VirtualModem::ListEntries(int stat_filter) {
  std::string text;
  bool first = true;
  Store& st = stores_[size_t(mem_[0])];
  for (size_t i = 0; i < st.slots.size(); i++) {
    StoredMessage& m = st.slots[i];
    // Filter 4 takes all used slots. The used flag is tested first because a free slot's state
    // means nothing.
    if (!st.used[i] || (stat_filter != 4 && m.stat != stat_filter)) continue;
    if (first) {
      // The opening line end is written once for the whole listing, and only with ATV1. When
      // nothing matches, the text stays empty and the client sees just the final result.
      text += verbose_ ? "\r\n" : "";
    } else if (!urc_lines_.empty() && urc_between_entries_ > 0 && Chance() < urc_between_entries_) {
      // The shared counter walks through the lines in turn and wraps: with two lines the entries
      // get 0, 1, 0 and so on. The first entry takes the other branch, so a line is slipped in
      // only between two entries.
      text += "\r\n" + urc_lines_[urc_next_++ % urc_lines_.size()] + "\r\n";
      counters_.unsolicited_lines++;
    }
    first = false;
    if (cmgf_) {
      text +=
          "+CMGL: " + std::to_string(m.index) + "," + Commands::TextHeader(*this, m, true) + "\r\n";
    } else {
      text += "+CMGL: " + std::to_string(m.index) + "," + std::to_string(m.stat) + ",," +
              std::to_string(m.length) + "\r\n" + m.pdu + "\r\n";
    }
    // Done after the entry is written, so it is listed with the state it had. Listing the unread
    // messages twice therefore gives them once and then an empty listing.
    if (m.stat == kRecUnread) m.stat = kRecRead;
  }
  return text;
}

// Checks a submitted PDU as a network would take it: whole octets, the length
// announced, TP-MTI 01 (TS 23.040 9.2.3.1, the only type a terminal submits).
bool VirtualModem::Accept(const std::string& pdu, int announced, int* mr) {
  SentPdu rec;
  rec.pdu = pdu;
  rec.announced = announced;
  rec.actual = TpduLength(pdu);
  rec.length_matched = rec.actual == announced;
  rec.exchange = exchange_;
  // Stays -1 when there is no TPDU octet to read. The low two bits of -1 are 3, not 1, so such a
  // PDU is refused below even if its length agrees with the announced one.
  int first = -1;
  if (rec.actual > 0) {
    // Skips the length octet and the service-centre octets, at two characters each: with "07" in
    // front the first TPDU octet starts at 2 + 14 = 16. A positive actual length guarantees that
    // both characters exist.
    size_t at = 2 + 2 * size_t(HexNibble(pdu[0]) * 16 + HexNibble(pdu[1]));
    first = HexNibble(pdu[at]) * 16 + HexNibble(pdu[at + 1]);
  }
  // The low two bits of the first octet are the message type: 0x11 gives 1 and passes, 0x04 gives
  // 0 and is refused.
  if (rec.length_matched && (first & 3) == 1) {
    rec.accepted = true;
    rec.mr = next_mr_;
    // References run from 0 to 255 and wrap, as they are one octet. A refused PDU uses none, and
    // *mr is then left as it was.
    next_mr_ = (next_mr_ + 1) % 256;
    *mr = rec.mr;
  }
  // Refused PDUs are recorded too, with accepted still false.
  sent_.push_back(rec);
  return rec.accepted;
}

void VirtualModem::RefuseSubmission(const std::string& body, const std::string& reply) {
  counters_.errors_injected++;
  Fired("submission error");
  // Keeps the attempt in Sent() as not accepted and without a reference, so next_mr_ does not move
  // and the next good PDU gets the number this one would have had.
  sent_.push_back(SentPdu{body, announced_, TpduLength(body), TpduLength(body) == announced_, false,
                          -1, exchange_});
  Reply("\r\n" + reply + "\r\n");
  FlushHeldLocked();
}

void VirtualModem::SubmitPdu(bool cancelled) {
  // The prompt is closed first, before any reply is made. Swapping the body out leaves pdu_ empty
  // for the next prompt.
  mode_ = Mode::kCommand;
  std::string body;
  body.swap(pdu_);
  log_.push_back(body + char(cancelled ? 0x1B : 0x1A));
  Commands::Result result = Commands::Ok();
  std::string info;
  if (cancelled) {
    // Nothing sent, nothing stored.
  } else if (prompt_ == Prompt::kWrite) {
    std::string pdu = cmgf_ ? ComposeSubmit(Commands::SubmitFor(*this), body, cscs_) : body;
    int len = TpduLength(pdu);
    int index = -1;
    // The announced length is checked in PDU mode only. In text mode the PDU is composed here, so
    // an empty one means that it could not be made and the answer is 305 instead of 304.
    if (pdu.empty() || len < 0 || (cmgf_ == 0 && len != announced_)) {
      result = Commands::Cms(cmgf_ ? 305 : 304);
    } else if ((index = StoreIn(stores_[size_t(mem_[1])], pdu, prompt_stat_, -1)) < 0) {
      result = Commands::Cms(322);  // TS 27.005 3.2.5: memory full
    } else {
      Commands::Info(*this, info, "+CMGW: " + std::to_string(index));
    }
  } else if (submit_failures_ > 0) {
    submit_failures_--;
    return RefuseSubmission(body, submit_failure_reply_);
  } else if (std::string verdict = judge_ ? judge_(body) : ""; !verdict.empty()) {
    return RefuseSubmission(body, verdict);
  } else {
    std::string pdu = cmgf_ ? ComposeSubmit(Commands::SubmitFor(*this), body, cscs_) : body;
    int mr = 0;
    if (cmgf_ && pdu.empty()) {
      result = Commands::Cms(305);
    } else if (!Accept(pdu, cmgf_ ? TpduLength(pdu) : announced_, &mr)) {
      // In text mode the announced length is taken from the composed PDU, as the client gave none.
      // In PDU mode a body that differs from the length in AT+CMGS ends here with 304.
      result = Commands::Cms(304);
    } else {
      Commands::Info(*this, info, "+CMGS: " + std::to_string(mr));
    }
  }
  // A cancelled body arrives here with no text and the initial result, so ESC is answered with OK.
  Reply(info + Commands::Final(*this, result));
  // Comes after the reply, so unsolicited lines held back during the prompt follow the result and
  // do not split it.
  FlushHeldLocked();
}

}  // namespace host
