#include "virtual_modem.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace host {

namespace {

constexpr uint8_t kCtrlZ = 0x1A, kEsc = 0x1B, kBackspace = 0x08;
constexpr size_t kMaxLine = 1024;  // longer lines are refused, as a modem's line buffer would

bool IsPlain(const Dialect& d) {
  return d.line_end == "\r\n" && d.trailing.empty() && d.blank_lines <= 0 &&
         d.blank_before_pdu <= 0 && d.error_word.empty() && !d.echo && d.unsolicited <= 0 &&
         d.zero_bytes <= 0 && d.noise <= 0 && d.empty_listing_cms == 0;
}

}  // namespace

const std::vector<std::string>& FieldUnsolicited() {
  static const std::vector<std::string> lines = {
      "+CMTI: \"SM\",3", "+CDSI: \"SM\",4", "RING",       "+CREG: 1", "+CGREG: 1",
      "^RSSI: 17",       "^BOOT: 20,0,0,0", "^MODE: 5,4",
  };
  return lines;
}

VirtualModem::VirtualModem(int capacity, uint32_t seed) : rng_(seed) {
  const size_t n = size_t(capacity > 0 ? capacity : 1);
  for (const char* name : {"SM", "ME"}) {
    stores_.push_back(Store{name, std::vector<StoredMessage>(n), std::vector<bool>(n, false)});
  }
  ResetProfile();
}

// ---------------------------------------------------------------- serial side

int32_t VirtualModem::Write(const void* data, int32_t count) {
  std::lock_guard<std::mutex> g(mu_);
  counters_.writes++;
  if (count <= 0 || !data) return 0;
  const char* text = static_cast<const char*>(data);
  if (count >= 2 && std::toupper(uint8_t(text[0])) == 'A' &&
      std::toupper(uint8_t(text[1])) == 'T') {
    static constexpr char kSend[] = "AT+CMGS=";
    bool send = count >= 8;
    for (int i = 0; send && i < 8; i++) send = std::toupper(uint8_t(text[i])) == kSend[i];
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
  if (!powered_ || !answering_) {
    counters_.bytes_swallowed += uint64_t(n);
    Fired(powered_ ? "mute" : "off");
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
  size_t n = powered_ && answering_ ? std::min(out_.size(), size_t(max)) : 0;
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
  return readable_.wait_for(
      lk, wait, [this] { return powered_ && answering_ && silence_ == 0 && !out_.empty(); });
}

void VirtualModem::DiscardPending() {
  std::lock_guard<std::mutex> g(mu_);
  out_.clear();
  counters_.purges++;
}

void VirtualModem::Out(const std::string& bytes) {
  if (!reframe_) return Raw(bytes);
  if (listing_ && dialect_.empty_listing_cms && bytes == "\r\nOK\r\n")
    return Raw(Reframe("\r\n+CMS ERROR: " + std::to_string(dialect_.empty_listing_cms) + "\r\n"));
  Raw(Reframe(bytes));
}

void VirtualModem::Raw(const std::string& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// Each CR LF of the text ends the line before it; what follows the last one
// (the prompt's "> ") is passed on as it is.
std::string VirtualModem::Reframe(const std::string& text) {
  const Dialect& d = dialect_;
  const std::vector<std::string>& urcs =
      d.unsolicited_lines.empty() ? FieldUnsolicited() : d.unsolicited_lines;
  std::string out;
  size_t from = 0;
  for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    std::string line = text.substr(from, end - from);
    if (line == "ERROR" && !d.error_word.empty()) line = d.error_word;
    out += line;
    if (!line.empty()) out += d.trailing;
    out += d.line_end;
    if (d.blank_before_pdu > 0 && line.rfind("+CMGL:", 0) == 0 && Chance() < d.blank_before_pdu)
      out += d.line_end;
    if (d.blank_lines > 0 && Chance() < d.blank_lines) out += d.line_end;
    if (d.unsolicited > 0 && Chance() < d.unsolicited) {
      out += d.line_end + urcs[dialect_urc_next_++ % urcs.size()] + d.trailing + d.line_end;
      counters_.unsolicited_lines++;
    }
    if (d.noise > 0 && Chance() < d.noise) {
      out += NoiseBytes(false);
      counters_.noise_insertions++;
    }
  }
  out += text.substr(from);
  if (d.zero_bytes <= 0) return out;
  std::string zeroed;
  for (char c : out) {
    if (Chance() < d.zero_bytes) zeroed.push_back('\0');
    zeroed.push_back(c);
  }
  return zeroed;
}

// 1 to 4 bytes that look like line noise and like no text of the dialogue.
std::string VirtualModem::NoiseBytes(bool with_zero) {
  std::string noise;
  for (uint32_t i = 0, n = Draw(1, 4); i < n; i++) {
    uint32_t v = Draw(with_zero ? 0 : 1, 128);
    noise.push_back(char(v == 0 ? 0 : 0x7F + v));
  }
  return noise;
}

void VirtualModem::TakeByte(uint8_t c) {
  if (mode_ == Mode::kPdu) {
    if (c == kCtrlZ || c == kEsc) {
      const size_t before = sent_.size();
      SubmitPdu(c == kEsc);
      for (size_t i = before; stranded_ && i < sent_.size(); i++) sent_[i].stranded = true;
      stranded_ = false;
      return;
    }
    if (echo_ || dialect_.echo) out_.push_back(char(c));
    // A text-mode message keeps its line breaks (TS 27.005 3.5.1); hex has none.
    if (c == '\n' || (c == '\r' && cmgf_ == 0)) return;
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
  if (echo_ || dialect_.echo) out_.push_back(char(c));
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
  // V.250 5.2.4: "A/" repeats the last command line at once, with no line end.
  if (c == '/' && line_.size() == 2 && std::toupper(uint8_t(line_[0])) == 'A') {
    line_.clear();
    if (last_line_.empty()) return;
    log_.push_back(last_line_);
    counters_.commands++;
    ServeLine(last_line_);
  }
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
  last_line_ = cmd;
  counters_.commands++;
  if (cmd.size() > kMaxLine) {
    BeforeReply();
    Out("\r\nERROR\r\n");
    return;
  }
  ServeLine(cmd);
}

void VirtualModem::ServeLine(const std::string& cmd) {
  std::string upper;
  for (char c : cmd) upper.push_back(char(std::toupper(uint8_t(c))));
  listing_ = upper.find("+CMGL") != std::string::npos;
  Serve(cmd);
  listing_ = false;
}

// ------------------------------------------------------------------- commands

void VirtualModem::BeforeReply() {
  if (noise_p_ > 0 && Chance() < noise_p_) {
    Raw(noise_.empty() ? NoiseBytes(true) : noise_);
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

// -------------------------------------------------------------------- storage

int VirtualModem::StoreIn(Store& st, const std::string& hex, int stat, int length) {
  for (size_t i = 0; i < st.slots.size(); i++) {
    if (st.used[i]) continue;
    int tpdu = TpduLength(hex);
    st.slots[i] = StoredMessage{first_index_ + int(i), stat, hex,
                                length >= 0 ? length : (tpdu < 0 ? 0 : tpdu)};
    st.used[i] = true;
    return first_index_ + int(i);
  }
  return -1;
}

StoredMessage* VirtualModem::Find(Store& st, int index) {
  size_t i = size_t(index - first_index_);
  if (index < first_index_ || i >= st.slots.size() || !st.used[i]) return nullptr;
  return &st.slots[i];
}

int VirtualModem::StoreLocked(const std::string& hex, int stat, int length) {
  Store& st = stores_[size_t(mem_[2])];
  // TS 27.005 3.4.1 <mt> 2: routed to the client at once, not stored.
  if (cnmi_[1] == 2) {
    int tpdu = TpduLength(hex);
    EmitUnsolicitedLocked("+CMT: ," + std::to_string(length >= 0 ? length : tpdu) + "\r\n" + hex);
    readable_.notify_all();
    return -1;
  }
  int index = StoreIn(st, hex, stat, length);
  if (index < 0) return -1;
  store_log_.push_back(StoreEvent{log_.size(), index});
  if (cnmi_[1] == 1 || cnmi_[1] == 3)
    EmitUnsolicitedLocked("+CMTI: \"" + st.name + "\"," + std::to_string(index));
  readable_.notify_all();
  return index;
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
  for (Store& st : stores_) {
    for (size_t i = 0; i < st.slots.size(); i++) {
      st.used[i] = false;
      st.slots[i] = StoredMessage{first_index_ + int(i), kRecUnread, {}, 0};
    }
  }
}

void VirtualModem::SetFirstIndex(int first) {
  std::lock_guard<std::mutex> g(mu_);
  first_index_ = first == 1 ? 1 : 0;
  for (Store& st : stores_) {
    for (size_t i = 0; i < st.slots.size(); i++) st.slots[i].index = first_index_ + int(i);
  }
}

std::vector<StoredMessage> VirtualModem::Stored(const std::string& mem) const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<StoredMessage> out;
  for (const Store& st : stores_) {
    if (st.name != mem) continue;
    for (size_t i = 0; i < st.slots.size(); i++) {
      if (st.used[i]) out.push_back(st.slots[i]);
    }
  }
  return out;
}

bool VirtualModem::Slot(int index, StoredMessage* out) const {
  std::lock_guard<std::mutex> g(mu_);
  const Store& st = stores_[0];
  size_t i = size_t(index - first_index_);
  if (index < first_index_ || i >= st.slots.size() || !st.used[i]) return false;
  if (out) *out = st.slots[i];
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
  UpdateRegistration();
}

void VirtualModem::SetRegistered(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  network_on_ = on;
  UpdateRegistration();
}

void VirtualModem::SetCmtiOnArrival(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  cnmi_[0] = on ? 2 : 0;
  cnmi_[1] = on ? 1 : 0;
}

void VirtualModem::SetIdentity(const ModemIdentity& id) {
  std::lock_guard<std::mutex> g(mu_);
  identity_ = id;
}

void VirtualModem::SetSimPin(const std::string& pin) {
  std::lock_guard<std::mutex> g(mu_);
  pin_ = pin;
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
  // Recorded even when no reply is lost: a power cycle between a prompt and
  // its PDU text leaves nothing pending and no read or write in between, yet
  // the modem takes the text in command mode.
  if (powered_) Fired("off");
  powered_ = false;
  out_.clear();
  held_.clear();
  line_.clear();
  pdu_.clear();
  mode_ = Mode::kCommand;
  last_was_cr_ = false;
}

void VirtualModem::PowerOn(const std::string& greeting) {
  std::lock_guard<std::mutex> g(mu_);
  // A modem that is on is not switched on again: a send at its prompt goes on.
  if (powered_) return;
  // What a power cycle restores: the factory profile, storage kept on the SIM.
  powered_ = true;
  ResetProfile();
  mode_ = Mode::kCommand;
  line_.clear();
  pdu_.clear();
  last_was_cr_ = false;
  if (!greeting.empty()) Out("\r\n" + greeting + "\r\n");
  readable_.notify_all();
}

void VirtualModem::SetAnswering(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  if (!on && !out_.empty()) Fired("mute");  // a reply lost
  if (!on) out_.clear();
  answering_ = on;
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

void VirtualModem::SetSubmissionJudge(SubmissionJudge judge) {
  std::lock_guard<std::mutex> g(mu_);
  judge_ = std::move(judge);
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
  Raw(bytes);
  readable_.notify_all();
}

void VirtualModem::ClearFaults() {
  std::lock_guard<std::mutex> g(mu_);
  chunk_lo_ = chunk_hi_ = 0;
  silence_ = 0;
  rules_.clear();
  submit_failures_ = 0;
  judge_ = nullptr;
  short_writes_ = 0;
  noise_p_ = 0;
  urc_lines_.clear();
  urc_before_reply_ = urc_between_entries_ = 0;
  dialect_ = Dialect{};
  reframe_ = false;
  readable_.notify_all();
}

void VirtualModem::SetDialect(const Dialect& d) {
  std::lock_guard<std::mutex> g(mu_);
  dialect_ = d;
  if (dialect_.line_end.empty()) dialect_.line_end = "\r\n";
  reframe_ = !IsPlain(dialect_);
}

Dialect VirtualModem::dialect() const {
  std::lock_guard<std::mutex> g(mu_);
  return dialect_;
}

void VirtualModem::StrandAtPrompt() {
  std::lock_guard<std::mutex> g(mu_);
  if (!powered_ || mode_ == Mode::kPdu) return;
  mode_ = Mode::kPdu;
  prompt_ = Prompt::kSend;
  prompt_da_.clear();
  announced_ = 0;
  pdu_.clear();
  line_.clear();
  last_was_cr_ = false;
  stranded_ = true;
  Fired("stranded at prompt");
}

void VirtualModem::Drop(Store& st, size_t slot) {
  delete_log_.push_back(
      DeleteEvent{log_.size(), st.slots[slot].index, st.name, st.slots[slot].pdu});
  st.used[slot] = false;
  st.slots[slot] = StoredMessage{first_index_ + int(slot), kRecUnread, {}, 0};
}

std::vector<DeleteEvent> VirtualModem::Deletions() const {
  std::lock_guard<std::mutex> g(mu_);
  return delete_log_;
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
  return store_log_;
}

ModemCounters VirtualModem::Counters() const {
  std::lock_guard<std::mutex> g(mu_);
  return counters_;
}

bool VirtualModem::echo() const {
  std::lock_guard<std::mutex> g(mu_);
  return echo_ || dialect_.echo;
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

void VirtualModem::NoteFault(const char* knob) {
  std::lock_guard<std::mutex> g(mu_);
  Fired(knob);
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
