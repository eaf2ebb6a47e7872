#include "virtual_modem.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace host {

namespace {

constexpr uint8_t kCtrlZ = 0x1A, kEsc = 0x1B, kBackspace = 0x08;
constexpr size_t kMaxLine = 1024;  // longer lines are refused, as a modem's line buffer would
// TS 23.040 9.2.2.2: the longest SMS-SUBMIT TPDU (7-octet header minimum plus
// 12-octet address, 7-octet validity period and 140 octets of user data).
constexpr int kMaxTpdu = 164;
constexpr int kRates[] = {0,     1200,  2400,   4800,   9600,   19200,
                          38400, 57600, 115200, 230400, 460800, 921600};

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Upper case and no spaces outside double quotes: V.250 5.2.1 ignores case and
// spaces in command names, but not inside strings.
std::string Normalise(const std::string& cmd) {
  std::string out;
  bool quoted = false;
  for (char c : cmd) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == ' ') continue;
    out.push_back(quoted ? c : char(std::toupper(uint8_t(c))));
  }
  return out;
}

// A whole signed decimal number, nothing else.
bool ParseInt(const std::string& s, int* v) {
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

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// TPDU octets of a PDU hex that starts with its service-centre part, or -1
// when it is not whole hex octets or is shorter than its service-centre part.
int TpduLength(const std::string& hex) {
  if (hex.size() < 2 || hex.size() % 2) return -1;
  for (char c : hex) {
    if (HexNibble(c) < 0) return -1;
  }
  int smsc = HexNibble(hex[0]) * 16 + HexNibble(hex[1]);
  int n = int(hex.size() / 2) - 1 - smsc;
  return n < 0 ? -1 : n;
}

std::string CmsError(int n) { return "+CMS ERROR: " + std::to_string(n); }

}  // namespace

VirtualModem::VirtualModem(int capacity, uint32_t seed)
    : rng_(seed), slots_(size_t(capacity > 0 ? capacity : 1)), used_(slots_.size(), false) {
  for (size_t i = 0; i < slots_.size(); i++) slots_[i].index = int(i);
}

// ---------------------------------------------------------------- serial side

int32_t VirtualModem::Write(const void* data, int32_t count) {
  std::lock_guard<std::mutex> g(mu_);
  counters_.writes++;
  if (count <= 0 || !data) return 0;
  const char* text = static_cast<const char*>(data);
  if (count >= 2 && std::toupper(uint8_t(text[0])) == 'A' && std::toupper(uint8_t(text[1])) == 'T') {
    const bool send = count >= 8 && Normalise(std::string(text, 8)) == "AT+CMGS=";
    exchange_ = send ? ++exchanges_ : 0;
  }
  int32_t n = count;
  if (short_writes_ > 0) {
    short_writes_--;
    if (short_accept_ < n) {
      n = std::max<int32_t>(short_accept_, 0);
      counters_.short_writes++;
      Fired("short write");
    }
  }
  if (!powered_) {
    counters_.bytes_swallowed += uint64_t(n);
    Fired("off");
    return n;
  }
  size_t before = out_.size();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < n; i++) TakeByte(p[i]);
  counters_.bytes_taken += uint64_t(n);
  if (out_.size() != before) readable_.notify_all();
  return n;
}

int32_t VirtualModem::Read(void* buf, int32_t max) {
  std::lock_guard<std::mutex> g(mu_);
  counters_.reads++;
  if (max <= 0 || !buf) {
    counters_.empty_reads++;
    return 0;
  }
  if (silence_ > 0) {
    silence_--;
    counters_.empty_reads++;
    Fired("silence");
    return 0;
  }
  if (!powered_) Fired("off");
  size_t n = powered_ ? std::min(out_.size(), size_t(max)) : 0;
  if (chunk_hi_ > 0) {
    uint32_t limit = chunk_lo_ == chunk_hi_ ? uint32_t(chunk_hi_)
                                            : Draw(uint32_t(chunk_lo_), uint32_t(chunk_hi_));
    n = std::min(n, size_t(limit));
  }
  if (n == 0) {
    counters_.empty_reads++;
    return 0;
  }
  char* dst = static_cast<char*>(buf);
  auto end = out_.begin() + std::ptrdiff_t(n);
  std::copy(out_.begin(), end, dst);
  out_.erase(out_.begin(), end);
  counters_.bytes_read += n;
  return int32_t(n);
}

bool VirtualModem::WaitReadable(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lk(mu_);
  return readable_.wait_for(lk, wait,
                            [this] { return powered_ && silence_ == 0 && !out_.empty(); });
}

void VirtualModem::DiscardPending() {
  std::lock_guard<std::mutex> g(mu_);
  out_.clear();
  counters_.purges++;
}

void VirtualModem::Out(const std::string& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void VirtualModem::TakeByte(uint8_t c) {
  if (mode_ == Mode::kPdu) {
    if (c == kCtrlZ || c == kEsc) return SubmitPdu(c == kEsc);
    if (echo_) out_.push_back(char(c));
    if (c == '\r' || c == '\n') return;
    if (c == kBackspace) {
      if (!pdu_.empty()) pdu_.pop_back();
      return;
    }
    if (pdu_.size() <= kMaxLine) pdu_.push_back(char(c));
    return;
  }
  // The LF that usually follows the CR closing a command belongs to that line end.
  if (c == '\n' && last_was_cr_) {
    last_was_cr_ = false;
    return;
  }
  last_was_cr_ = false;
  if (echo_) out_.push_back(char(c));
  if (c == '\r') {
    last_was_cr_ = true;
    return EndOfLine();
  }
  if (c == '\n') return;
  if (c == kBackspace) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  if (line_.size() <= kMaxLine) line_.push_back(char(c));
}

void VirtualModem::EndOfLine() {
  std::string raw;
  raw.swap(line_);
  // V.250 5.2.1: everything before the "AT" prefix is not part of a command.
  size_t at = std::string::npos;
  for (size_t i = 0; i + 1 < raw.size(); i++) {
    if (std::toupper(uint8_t(raw[i])) == 'A' && std::toupper(uint8_t(raw[i + 1])) == 'T') {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return;
  std::string cmd = raw.substr(at);
  log_.push_back(cmd);
  counters_.commands++;
  if (cmd.size() > kMaxLine) {
    BeforeReply();
    Out("\r\nERROR\r\n");
    return;
  }
  Serve(cmd);
}

// ------------------------------------------------------------------- commands

void VirtualModem::BeforeReply() {
  if (noise_p_ > 0 && Chance() < noise_p_) {
    std::string noise = noise_;
    if (noise.empty()) {
      for (uint32_t i = 0, n = Draw(1, 4); i < n; i++) {
        uint32_t v = Draw(0, 128);
        noise.push_back(char(v == 0 ? 0 : 0x7F + v));
      }
    }
    Out(noise);
    counters_.noise_insertions++;
    Fired("noise");
  }
  if (!urc_lines_.empty() && urc_before_reply_ > 0 && Chance() < urc_before_reply_) {
    EmitUnsolicitedLocked(urc_lines_[urc_next_++ % urc_lines_.size()]);
  }
}

void VirtualModem::Reply(const std::string& text) {
  BeforeReply();
  Out(text);
}

void VirtualModem::EmitUnsolicitedLocked(const std::string& line) {
  if (!powered_) return;
  if (mode_ == Mode::kPdu) {
    held_.push_back(line);
    return;
  }
  Out("\r\n" + line + "\r\n");
  counters_.unsolicited_lines++;
}

void VirtualModem::FlushHeldLocked() {
  std::vector<std::string> held;
  held.swap(held_);
  for (const std::string& l : held) EmitUnsolicitedLocked(l);
}

void VirtualModem::Serve(const std::string& line) {
  for (Rule& r : rules_) {
    if (Normalise(line).rfind(Normalise(r.prefix), 0) != 0) continue;
    bool fire = false;
    if (r.count > 0) {
      r.count--;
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

  const std::string ok = "\r\nOK\r\n", error = "\r\nERROR\r\n";
  auto info = [](const std::string& l) { return "\r\n" + l + "\r\n"; };
  const std::string cmd = Normalise(line).substr(2);
  int v = 0;

  if (cmd.empty()) return Reply(ok);
  if (cmd == "E" || cmd == "E0" || cmd == "E1") {
    echo_ = cmd == "E1";
    return Reply(ok);
  }
  if (cmd == "Z") {
    echo_ = true;
    cmgf_ = 0;
    return Reply(ok);
  }

  if (StartsWith(cmd, "+CMGF")) {
    std::string a = cmd.substr(5);
    if (a == "?") return Reply(info("+CMGF: " + std::to_string(cmgf_)) + ok);
    if (a == "=?") return Reply(info("+CMGF: (0,1)") + ok);
    if (a == "=0" || a == "=1") {
      cmgf_ = a[1] - '0';
      return Reply(ok);
    }
    return Reply(error);
  }
  if (StartsWith(cmd, "+CSCS")) {
    std::string a = cmd.substr(5);
    if (a == "?") return Reply(info("+CSCS: \"" + cscs_ + "\"") + ok);
    if (a == "=?") return Reply(info("+CSCS: (\"GSM\",\"IRA\",\"UCS2\",\"HEX\")") + ok);
    for (const char* set : {"GSM", "IRA", "UCS2", "HEX"}) {
      if (a == std::string("=\"") + set + "\"") {
        cscs_ = set;
        return Reply(ok);
      }
    }
    return Reply(error);
  }
  if (StartsWith(cmd, "+CSCA")) {
    std::string a = cmd.substr(5);
    if (a == "?") return Reply(info("+CSCA: \"" + smsc_ + "\"," + std::to_string(smsc_type_)) + ok);
    if (a == "=?") return Reply(ok);
    if (StartsWith(a, "=\"")) {
      size_t close = a.find('"', 2);
      if (close == std::string::npos) return Reply(error);
      int type = a[2] == '+' ? 145 : 129;
      if (close + 1 < a.size() && (a[close + 1] != ',' || !ParseInt(a.substr(close + 2), &type)))
        return Reply(error);
      smsc_ = a.substr(2, close - 2);
      smsc_type_ = type;
      return Reply(ok);
    }
    return Reply(error);
  }
  if (StartsWith(cmd, "+CSQ")) {
    std::string a = cmd.substr(4);
    if (a.empty())
      return Reply(info("+CSQ: " + std::to_string(rssi_) + "," + std::to_string(ber_)) + ok);
    if (a == "=?") return Reply(info("+CSQ: (0-31,99),(0-7,99)") + ok);
    return Reply(error);
  }
  if (StartsWith(cmd, "+COPS")) {
    std::string a = cmd.substr(5);
    if (a == "?") {
      const std::string& op = cops_format_ == 2 ? operator_numeric_ : operator_name_;
      if (op.empty()) return Reply(info("+COPS: 0") + ok);
      return Reply(info("+COPS: 0," + std::to_string(cops_format_) + ",\"" + op + "\"") + ok);
    }
    if (a == "=0") return Reply(ok);
    if (a.size() == 4 && StartsWith(a, "=3,") && a[3] >= '0' && a[3] <= '2') {
      cops_format_ = a[3] - '0';
      return Reply(ok);
    }
    return Reply(error);
  }
  if (StartsWith(cmd, "+IPR")) {
    std::string a = cmd.substr(4);
    if (a == "?") return Reply(info("+IPR: " + std::to_string(ipr_)) + ok);
    if (a == "=?") {
      return Reply(
          info("+IPR: (0),(1200,2400,4800,9600,19200,38400,57600,115200,230400,460800,921600)") +
          ok);
    }
    if (StartsWith(a, "=") && ParseInt(a.substr(1), &v) &&
        std::find(std::begin(kRates), std::end(kRates), v) != std::end(kRates)) {
      ipr_ = v;
      return Reply(ok);
    }
    return Reply(error);
  }

  // Message commands (TS 27.005 3.4, 3.5): this model speaks PDU mode only.
  bool message_cmd =
      StartsWith(cmd, "+CMGL") || StartsWith(cmd, "+CMGR") || StartsWith(cmd, "+CMGS");
  if (message_cmd && cmgf_ != 0) return Reply("\r\n" + CmsError(302) + "\r\n");

  if (StartsWith(cmd, "+CMGL")) {
    std::string a = cmd.substr(5);
    if (a == "=?") return Reply(info("+CMGL: (0-4)") + ok);
    int stat = 0;  // TS 27.005 3.4.2: the default is "received unread"
    if (!a.empty() && (!StartsWith(a, "=") || !ParseInt(a.substr(1), &stat))) return Reply(error);
    if (stat < 0 || stat > 4) return Reply("\r\n" + CmsError(304) + "\r\n");
    BeforeReply();
    Out(ListEntries(stat));
    Out(ok);
    return;
  }
  if (StartsWith(cmd, "+CMGR")) {
    std::string a = cmd.substr(5);
    if (!StartsWith(a, "=") || !ParseInt(a.substr(1), &v)) return Reply(error);
    if (v < 0 || size_t(v) >= slots_.size() || !used_[size_t(v)])
      return Reply("\r\n" + CmsError(321) + "\r\n");
    StoredMessage& m = slots_[size_t(v)];
    std::string text = "\r\n+CMGR: " + std::to_string(m.stat) + ",," + std::to_string(m.length) +
                       "\r\n" + m.pdu + "\r\n" + ok;
    if (m.stat == kRecUnread) m.stat = kRecRead;
    return Reply(text);
  }
  if (StartsWith(cmd, "+CMGD")) {
    std::string a = cmd.substr(5);
    if (a == "=?")
      return Reply(info("+CMGD: (0-" + std::to_string(slots_.size() - 1) + "),(0-4)") + ok);
    if (!StartsWith(a, "=")) return Reply(error);
    a = a.substr(1);
    int flag = 0;
    size_t comma = a.find(',');
    if (comma != std::string::npos) {
      if (!ParseInt(a.substr(comma + 1), &flag) || flag < 0 || flag > 4) return Reply(error);
      a = a.substr(0, comma);
    }
    if (!ParseInt(a, &v)) return Reply(error);
    if (flag == 0) {
      if (v < 0 || size_t(v) >= slots_.size() || !used_[size_t(v)])
        return Reply("\r\n" + CmsError(321) + "\r\n");
      used_[size_t(v)] = false;
      slots_[size_t(v)] = StoredMessage{v, kRecUnread, {}, 0};
      return Reply(ok);
    }
    // TS 27.005 3.5.4 <delflag> 1..4: read; read and sent; read, sent and unsent; all.
    for (size_t i = 0; i < slots_.size(); i++) {
      int s = slots_[i].stat;
      bool drop = flag == 4 || s == kRecRead || (flag >= 2 && s == kStoSent) ||
                  (flag >= 3 && s == kStoUnsent);
      if (used_[i] && drop) {
        used_[i] = false;
        slots_[i] = StoredMessage{int(i), kRecUnread, {}, 0};
      }
    }
    return Reply(ok);
  }
  if (StartsWith(cmd, "+CMGS")) {
    std::string a = cmd.substr(5);
    if (a == "=?") return Reply(ok);
    if (!StartsWith(a, "=") || !ParseInt(a.substr(1), &v)) return Reply(error);
    if (v < 1 || v > kMaxTpdu) return Reply("\r\n" + CmsError(304) + "\r\n");
    // TS 27.005 3.5.1: the prompt is CR LF, '>' and a space.
    Reply("\r\n> ");
    mode_ = Mode::kPdu;
    announced_ = v;
    pdu_.clear();
    return;
  }
  Reply(error);
}

std::string VirtualModem::ListEntries(int stat_filter) {
  std::string text;
  bool first = true;
  for (size_t i = 0; i < slots_.size(); i++) {
    StoredMessage& m = slots_[i];
    if (!used_[i] || (stat_filter != 4 && m.stat != stat_filter)) continue;
    if (first) {
      text += "\r\n";
    } else if (!urc_lines_.empty() && urc_between_entries_ > 0 && Chance() < urc_between_entries_) {
      text += "\r\n" + urc_lines_[urc_next_++ % urc_lines_.size()] + "\r\n";
      counters_.unsolicited_lines++;
    }
    first = false;
    text += "+CMGL: " + std::to_string(m.index) + "," + std::to_string(m.stat) + ",," +
            std::to_string(m.length) + "\r\n" + m.pdu + "\r\n";
    if (m.stat == kRecUnread) m.stat = kRecRead;
  }
  return text;
}

void VirtualModem::SubmitPdu(bool cancelled) {
  mode_ = Mode::kCommand;
  std::string pdu;
  pdu.swap(pdu_);
  log_.push_back(pdu + char(cancelled ? kEsc : kCtrlZ));
  if (cancelled) {
    Reply("\r\nOK\r\n");
    return FlushHeldLocked();
  }
  SentPdu rec;
  rec.pdu = pdu;
  rec.announced = announced_;
  rec.actual = TpduLength(pdu);
  rec.length_matched = rec.actual == announced_;
  rec.exchange = exchange_;
  // TS 23.040 9.2.3.1: TP-MTI 01 is the only type a terminal submits.
  int first = -1;
  if (rec.actual > 0) {
    size_t at = 2 + 2 * size_t(HexNibble(pdu[0]) * 16 + HexNibble(pdu[1]));
    first = HexNibble(pdu[at]) * 16 + HexNibble(pdu[at + 1]);
  }
  if (submit_failures_ > 0) {
    submit_failures_--;
    counters_.errors_injected++;
    Fired("submission error");
    Reply("\r\n" + submit_failure_reply_ + "\r\n");
  } else if (!rec.length_matched || (first & 3) != 1) {
    Reply("\r\n" + CmsError(304) + "\r\n");
  } else {
    rec.accepted = true;
    rec.mr = next_mr_;
    next_mr_ = (next_mr_ + 1) % 256;
    Reply("\r\n+CMGS: " + std::to_string(rec.mr) + "\r\n\r\nOK\r\n");
  }
  sent_.push_back(rec);
  FlushHeldLocked();
}

// -------------------------------------------------------------------- storage

int VirtualModem::StoreLocked(const std::string& hex, int stat, int length) {
  for (size_t i = 0; i < slots_.size(); i++) {
    if (used_[i]) continue;
    int tpdu = TpduLength(hex);
    slots_[i] = StoredMessage{int(i), stat, hex, length >= 0 ? length : (tpdu < 0 ? 0 : tpdu)};
    used_[i] = true;
    stores_.push_back(StoreEvent{log_.size(), int(i)});
    if (cmti_) EmitUnsolicitedLocked("+CMTI: \"SM\"," + std::to_string(i));
    readable_.notify_all();
    return int(i);
  }
  return -1;
}

int VirtualModem::LoadPdu(const std::string& hex, int stat, int length) {
  std::lock_guard<std::mutex> g(mu_);
  return StoreLocked(hex, stat, length);
}

int VirtualModem::LoadMessage(const DeliverFields& f, int stat) {
  std::string hex = ComposeDeliver(f);
  if (hex.empty()) return -1;
  std::lock_guard<std::mutex> g(mu_);
  return StoreLocked(hex, stat, -1);
}

std::vector<int> VirtualModem::LoadConcatenated(const DeliverFields& f, uint16_t ref,
                                                bool sixteen_bit, const std::vector<int>& order) {
  std::vector<std::string> parts = ComposeConcatenated(f, ref, sixteen_bit);
  std::vector<int> wanted = order;
  if (wanted.empty()) {
    for (size_t i = 0; i < parts.size(); i++) wanted.push_back(int(i + 1));
  }
  std::vector<int> indices;
  std::lock_guard<std::mutex> g(mu_);
  for (int k : wanted) {
    bool valid = k >= 1 && size_t(k) <= parts.size();
    indices.push_back(valid ? StoreLocked(parts[size_t(k - 1)], kRecUnread, -1) : -1);
  }
  return indices;
}

void VirtualModem::ClearStorage() {
  std::lock_guard<std::mutex> g(mu_);
  for (size_t i = 0; i < slots_.size(); i++) {
    used_[i] = false;
    slots_[i] = StoredMessage{int(i), kRecUnread, {}, 0};
  }
}

std::vector<StoredMessage> VirtualModem::Stored() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<StoredMessage> out;
  for (size_t i = 0; i < slots_.size(); i++) {
    if (used_[i]) out.push_back(slots_[i]);
  }
  return out;
}

bool VirtualModem::Slot(int index, StoredMessage* out) const {
  std::lock_guard<std::mutex> g(mu_);
  if (index < 0 || size_t(index) >= slots_.size() || !used_[size_t(index)]) return false;
  if (out) *out = slots_[size_t(index)];
  return true;
}

// ------------------------------------------------------------ identity, knobs

void VirtualModem::SetSmsc(const std::string& number, int type) {
  std::lock_guard<std::mutex> g(mu_);
  smsc_ = number;
  smsc_type_ = type;
}

void VirtualModem::SetSignal(int rssi, int ber) {
  std::lock_guard<std::mutex> g(mu_);
  rssi_ = rssi;
  ber_ = ber;
}

void VirtualModem::SetOperator(const std::string& name, const std::string& numeric, int format) {
  std::lock_guard<std::mutex> g(mu_);
  operator_name_ = name;
  operator_numeric_ = numeric;
  cops_format_ = format;
}

void VirtualModem::SetCmtiOnArrival(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  cmti_ = on;
}

void VirtualModem::SetChunk(int32_t size) { SetChunkRange(size, size); }

void VirtualModem::SetChunkRange(int32_t lo, int32_t hi) {
  std::lock_guard<std::mutex> g(mu_);
  lo = std::max<int32_t>(lo, 1);
  chunk_lo_ = hi > 0 ? std::min(lo, hi) : 0;
  chunk_hi_ = hi > 0 ? hi : 0;
}

void VirtualModem::SilenceReads(int n) {
  std::lock_guard<std::mutex> g(mu_);
  silence_ = std::max(n, 0);
  readable_.notify_all();
}

void VirtualModem::PowerOff() {
  std::lock_guard<std::mutex> g(mu_);
  powered_ = false;
  if (!out_.empty()) Fired("off");  // a reply lost
  out_.clear();
  held_.clear();
  line_.clear();
  pdu_.clear();
  mode_ = Mode::kCommand;
  last_was_cr_ = false;
}

void VirtualModem::PowerOn(const std::string& greeting) {
  std::lock_guard<std::mutex> g(mu_);
  // What a power cycle restores: the factory profile, storage kept on the SIM.
  powered_ = true;
  echo_ = true;
  cmgf_ = 0;
  cscs_ = "GSM";
  mode_ = Mode::kCommand;
  line_.clear();
  pdu_.clear();
  last_was_cr_ = false;
  if (!greeting.empty()) Out("\r\n" + greeting + "\r\n");
  readable_.notify_all();
}

void VirtualModem::FailCommand(const std::string& prefix, int count, const std::string& reply,
                               double probability) {
  std::lock_guard<std::mutex> g(mu_);
  rules_.push_back(Rule{prefix, reply, std::max(count, 0), probability});
}

void VirtualModem::FailSubmissions(int count, const std::string& reply) {
  std::lock_guard<std::mutex> g(mu_);
  submit_failures_ = std::max(count, 0);
  submit_failure_reply_ = reply;
}

void VirtualModem::ShortWrites(int writes, int32_t accept) {
  std::lock_guard<std::mutex> g(mu_);
  short_writes_ = std::max(writes, 0);
  short_accept_ = accept;
}

void VirtualModem::SetNoise(double probability, const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  noise_p_ = probability;
  noise_ = bytes;
}

void VirtualModem::SetUnsolicited(const std::vector<std::string>& lines, double before_reply,
                                  double between_entries) {
  std::lock_guard<std::mutex> g(mu_);
  urc_lines_ = lines;
  urc_next_ = 0;
  urc_before_reply_ = before_reply;
  urc_between_entries_ = between_entries;
}

void VirtualModem::Unsolicited(const std::string& line) {
  std::lock_guard<std::mutex> g(mu_);
  EmitUnsolicitedLocked(line);
  readable_.notify_all();
}

void VirtualModem::Inject(const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  if (!powered_) return;
  Out(bytes);
  readable_.notify_all();
}

void VirtualModem::ClearFaults() {
  std::lock_guard<std::mutex> g(mu_);
  chunk_lo_ = chunk_hi_ = 0;
  silence_ = 0;
  rules_.clear();
  submit_failures_ = 0;
  short_writes_ = 0;
  noise_p_ = 0;
  urc_lines_.clear();
  urc_before_reply_ = urc_between_entries_ = 0;
  readable_.notify_all();
}

// ----------------------------------------------------------------- inspection

std::vector<SentPdu> VirtualModem::Sent() const {
  std::lock_guard<std::mutex> g(mu_);
  return sent_;
}

std::vector<std::string> VirtualModem::CommandLog() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

std::vector<FaultEvent> VirtualModem::FaultsFired() const {
  std::lock_guard<std::mutex> g(mu_);
  return fired_;
}

std::vector<StoreEvent> VirtualModem::Stores() const {
  std::lock_guard<std::mutex> g(mu_);
  return stores_;
}

ModemCounters VirtualModem::Counters() const {
  std::lock_guard<std::mutex> g(mu_);
  return counters_;
}

bool VirtualModem::echo() const {
  std::lock_guard<std::mutex> g(mu_);
  return echo_;
}

int VirtualModem::message_format() const {
  std::lock_guard<std::mutex> g(mu_);
  return cmgf_;
}

bool VirtualModem::powered() const {
  std::lock_guard<std::mutex> g(mu_);
  return powered_;
}

int VirtualModem::baud_rate() const {
  std::lock_guard<std::mutex> g(mu_);
  return ipr_;
}

size_t VirtualModem::pending() const {
  std::lock_guard<std::mutex> g(mu_);
  return out_.size();
}

void VirtualModem::Fired(const char* knob) {
  if (!fired_.empty()) {
    const FaultEvent& last = fired_.back();
    if (last.at == log_.size() && last.exchange == exchange_ && last.knob == knob) return;
  }
  fired_.push_back(FaultEvent{log_.size(), exchange_, knob});
}

double VirtualModem::Chance() { return double(rng_() >> 8) / 16777216.0; }

uint32_t VirtualModem::Draw(uint32_t lo, uint32_t hi) { return lo + rng_() % (hi - lo + 1); }

}  // namespace host
