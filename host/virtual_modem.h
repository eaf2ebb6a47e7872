// A GSM modem as a serial client sees it: bytes go in through Write, replies
// come out through Read. It speaks the V.250, TS 27.007 and TS 27.005 commands
// SMS software uses (PDU and text mode), keeps indexed message storage ("SM"
// and "ME"), records every PDU submitted, and has knobs for the faults of a
// real line and modem.
// Thread-safe: one thread may talk to it while another loads messages, turns
// knobs and inspects it. Every random choice comes from the seed.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "deliver_compose.h"

namespace host {

// TS 27.005 3.1 <stat> in PDU mode.
enum MessageStat { kRecUnread = 0, kRecRead = 1, kStoUnsent = 2, kStoSent = 3 };

struct StoredMessage {
  int index = 0;
  int stat = kRecUnread;
  std::string pdu;  // hex, service-centre part first, as listed
  int length = 0;   // the <length> listed: TPDU octets without the service-centre part
};

// What the identity commands (+CGMI, +CGMM, +CGMR, +CGSN, +CIMI, ATI) report.
struct ModemIdentity {
  std::string manufacturer = "smstag";
  std::string model = "virtual GSM modem";
  std::string revision = "1.0";
  std::string imei = "356938035643809";
  std::string imsi = "460001234567890";
};

struct SentPdu {
  std::string pdu;    // hex as received, without Ctrl-Z
  int announced = 0;  // <length> of "AT+CMGS="
  int actual = -1;    // TPDU octets in pdu (-1 when pdu is not whole hex octets)
  bool length_matched = false;
  bool accepted = false;  // answered "+CMGS: mr" and "OK"
  int mr = -1;            // message reference given, when accepted
  int exchange = 0;       // the send exchange it ended (see FaultEvent), 0 if none
  bool stranded = false;  // the body of a modem left at the prompt (StrandAtPrompt)
};

// A fault knob that acted on the line. A write that starts with "AT+CMGS="
// opens a send exchange (numbered from 1) and one that starts with another
// "AT" command closes it; exchange is 0 when the fault hit none. `at` counts
// the CommandLog entries before it.
struct FaultEvent {
  size_t at = 0;
  int exchange = 0;
  std::string knob;  // "short write", "off", "mute", "silence", "noise", "command error",
                     // "submission error"
};

// A message stored: `at` counts the CommandLog entries before it.
struct StoreEvent {
  size_t at = 0;
  int index = 0;
};

// How a modem of the field frames what it says. Every reply (and every
// unsolicited line) is made as V.250 and TS 27.005 have it, then reframed by
// these; the default reframes nothing. The echo of a command is never
// reframed: it is the bytes the modem took.
struct Dialect {
  std::string line_end = "\r\n";  // in place of each CR LF: "\r", "\n", "\r\r\n", "\r\n\r\n"
  std::string trailing;           // after the text of each line that has text: spaces, tabs
  double blank_lines = 0;         // at each line end, a blank line more
  double blank_before_pdu = 0;    // a blank line between a "+CMGL:" header and its PDU
  std::string error_word;         // in place of the line "ERROR": "COMMAND NOT SUPPORT", ...
  bool echo = false;              // echo stays on whatever ATE0 says
  double unsolicited = 0;         // at each line end, an unsolicited line
  std::vector<std::string> unsolicited_lines;  // empty: FieldUnsolicited()
  double zero_bytes = 0;                       // before each byte, a zero byte
  double noise = 0;           // at each line end, 1 to 4 bytes drawn from 0x80..0xFF
  int empty_listing_cms = 0;  // 321 or 303: "+CMS ERROR: n" in place of an empty listing's OK
};

// Unsolicited lines of modems in the field, each in its own form.
const std::vector<std::string>& FieldUnsolicited();

// A stored message deleted by a command: `at` counts the CommandLog entries
// before it.
struct DeleteEvent {
  size_t at = 0;
  int index = 0;
  std::string mem, pdu;
};

struct ModemCounters {
  uint64_t writes = 0, bytes_taken = 0, bytes_swallowed = 0;  // swallowed: while off
  uint64_t reads = 0, empty_reads = 0, bytes_read = 0;
  uint64_t commands = 0, errors_injected = 0, short_writes = 0;
  uint64_t noise_insertions = 0, unsolicited_lines = 0, purges = 0;
};

// TPDU octets of a PDU hex that starts with its service-centre part, or -1
// when it is not whole hex octets or is shorter than its service-centre part.
int TpduLength(const std::string& hex);

class VirtualModem {
 public:
  static constexpr int kDefaultCapacity = 30;
  explicit VirtualModem(int capacity = kDefaultCapacity, uint32_t seed = 1);

  // ---- The serial side.
  // Takes the bytes (all of them, or fewer under the short-write knob) and
  // returns how many it took. Replies are queued at once.
  int32_t Write(const void* data, int32_t count);
  // At most max pending bytes (fewer under the chunk knob); 0 when nothing is
  // there, while silenced, or while switched off. Never blocks.
  int32_t Read(void* buf, int32_t max);
  // Waits up to `wait` for Read to have something to give; true if it has.
  bool WaitReadable(std::chrono::milliseconds wait);
  // Drops every byte not yet read, as a purge of the receive side does.
  void DiscardPending();

  // ---- Storage. Loads go to the storage received messages are put in
  // ("SM" unless AT+CPMS chose another). Each returns the storage index, or -1
  // when storage is full, the PDU cannot be composed, or AT+CNMI asked for
  // direct delivery ("+CMT:") and it was delivered instead. Lowest free index first.
  // hex: the PDU with its service-centre part; length -1 lists the true TPDU length.
  int LoadPdu(const std::string& hex, int stat = kRecUnread, int length = -1);
  int LoadMessage(const DeliverFields& f, int stat = kRecUnread);
  // The parts of f.text as one concatenated message. `order` lists the part
  // numbers (1-based) to store, in that order; empty stores all, in order. The
  // result has one index per stored part, in the same order.
  std::vector<int> LoadConcatenated(const DeliverFields& f, uint16_t ref, bool sixteen_bit = false,
                                    const std::vector<int>& order = {});
  void ClearStorage();
  std::vector<StoredMessage> Stored(const std::string& mem = "SM") const;  // by index
  bool Slot(int index, StoredMessage* out) const;                          // in "SM"
  // The index of a storage's first slot: 1 (the default), as SIMs count and
  // clients such as gammu expect, or 0.
  void SetFirstIndex(int first);

  // ---- Identity and network, as the queries report them.
  void SetSmsc(const std::string& number, int type = 145);
  void SetSignal(int rssi, int ber = 99);
  // "+COPS?" gives the name in formats 0 and 1 and the numeric code in format
  // 2 (the client picks with "AT+COPS=3,f"); both empty: not registered.
  void SetOperator(const std::string& name, const std::string& numeric = "", int format = 0);
  void SetCmtiOnArrival(bool on);  // "+CMTI: "SM",i" when a message is loaded (AT+CNMI=2,1)
  void SetIdentity(const ModemIdentity& id);
  // A SIM that wants this PIN ("+CPIN: SIM PIN" until AT+CPIN="pin"); "" for none.
  void SetSimPin(const std::string& pin);
  // Whether the network takes the modem (as long as it has an operator and
  // AT+CFUN=1): off, the registration queries give 0 and sending is refused.
  void SetRegistered(bool on);

  // ---- Fault knobs.
  void SetChunk(int32_t size);                 // each read gives at most size bytes (0: no limit)
  void SetChunkRange(int32_t lo, int32_t hi);  // each read draws its limit from [lo, hi]
  void SilenceReads(int n);                    // the next n reads give nothing
  void PowerOff();                             // drops pending output, answers nothing
  // Switched on when off: echo on, PDU mode; greeting as a line if given.
  void PowerOn(const std::string& greeting = "");
  // Off: a hung modem. It takes every byte, serves nothing and says nothing
  // (pending output is lost) until switched on again; its state is kept.
  void SetAnswering(bool on);
  // Commands starting with prefix (case-insensitive, e.g. "AT+CMGD") answer
  // `reply` instead of being served: the next `count` of them, or each with
  // `probability` after the count is used up.
  void FailCommand(const std::string& prefix, int count, const std::string& reply = "ERROR",
                   double probability = 0);
  // The next count PDUs ended by Ctrl-Z answer reply instead of "+CMGS:".
  void FailSubmissions(int count, const std::string& reply = "+CMS ERROR: 500");
  // Each PDU ended by Ctrl-Z (hex as received) is shown to the judge after
  // FailSubmissions' count is used up: the reply it returns ("+CMS ERROR: 42")
  // answers in place of "+CMGS:", "" lets the PDU through. Called with the
  // modem's lock held: it must not call the modem. Null: none.
  using SubmissionJudge = std::function<std::string(const std::string& pdu)>;
  void SetSubmissionJudge(SubmissionJudge judge);
  void ShortWrites(int writes, int32_t accept);  // the next writes take at most accept bytes
  // Before a reply, with probability p: these bytes, or (empty) 1..4 bytes
  // drawn from 0x80..0xFF and 0x00, which look like line noise and like no
  // text of the dialogue.
  void SetNoise(double probability, const std::string& bytes = "");
  // Lines (without line ends) slipped in as "\r\n<line>\r\n" before a reply
  // and between listing entries, each with its probability; taken in turn.
  void SetUnsolicited(const std::vector<std::string>& lines, double before_reply,
                      double between_entries);
  // One unsolicited line now (held back while the "> " prompt is out).
  void Unsolicited(const std::string& line);
  void Inject(const std::string& bytes);  // raw bytes into the output now
  void ClearFaults();                     // the dialect too

  // ---- Dialects.
  void SetDialect(const Dialect& d);
  Dialect dialect() const;
  // As a run cut short mid-send leaves it: the modem takes every line as PDU
  // text until Ctrl-Z or ESC (ESC answers OK). No prompt is shown: it went
  // to whoever wrote the "AT+CMGS=" before. Nothing happens while off or
  // already at the prompt.
  void StrandAtPrompt();

  // ---- Inspection.
  std::vector<SentPdu> Sent() const;
  // Each command line from its "AT", without the line end; each PDU body as
  // received, ending with its Ctrl-Z or ESC.
  std::vector<std::string> CommandLog() const;
  // Repeats of one knob within one exchange and log position are kept once.
  std::vector<FaultEvent> FaultsFired() const;
  // A fault of a port in front of the modem, recorded as its own knobs are.
  void NoteFault(const char* knob);
  std::vector<StoreEvent> Stores() const;
  std::vector<DeleteEvent> Deletions() const;
  ModemCounters Counters() const;
  bool echo() const;
  int message_format() const;  // AT+CMGF
  bool powered() const;
  int baud_rate() const;   // AT+IPR
  size_t pending() const;  // bytes waiting to be read

 private:
  struct Rule {
    std::string prefix, reply;
    int count;
    double probability;
  };
  enum class Mode { kCommand, kPdu };

  struct Commands;  // the command table and its handlers (virtual_modem_commands.cpp)
  // One message storage of TS 27.005 3.2.2; index = first_index_ + position.
  struct Store {
    std::string name;
    std::vector<StoredMessage> slots;  // empty pdu = free
    std::vector<bool> used;
  };
  enum class Prompt { kSend, kWrite };  // what the text after "> " is for

  void TakeByte(uint8_t c);
  void EndOfLine();
  void Serve(const std::string& line);
  void SubmitPdu(bool cancelled);
  void RefuseSubmission(const std::string& body, const std::string& reply);
  void ResetProfile();
  void Reply(const std::string& text);  // framed "\r\n...\r\n" pieces, already joined
  void BeforeReply();
  void EmitUnsolicitedLocked(const std::string& line);
  void FlushHeldLocked();
  void Out(const std::string& bytes);  // a reply's text, reframed by the dialect
  void Raw(const std::string& bytes);  // bytes as they are
  std::string Reframe(const std::string& text);
  std::string NoiseBytes(bool with_zero);
  void ServeLine(const std::string& cmd);
  std::string ListEntries(int stat_filter);
  int StoreLocked(const std::string& hex, int stat, int length);
  int StoreIn(Store& s, const std::string& hex, int stat, int length);  // index or -1
  StoredMessage* Find(Store& s, int index);                             // a used slot, or null
  void Drop(Store& s, size_t slot);  // frees a used slot, recorded in Deletions()
  void UpdateRegistration();         // registered_ from the operator, AT+CFUN and the network knob
  void RegistrationChanged();        // announces the registration the client asked to hear of
  bool Accept(const std::string& pdu, int announced, int* mr);  // recorded; true if taken
  double Chance();
  void Fired(const char* knob);
  uint32_t Draw(uint32_t lo, uint32_t hi);

  mutable std::mutex mu_;
  std::condition_variable readable_;
  std::mt19937 rng_;

  // Line state.
  Mode mode_ = Mode::kCommand;
  std::string line_, pdu_;
  bool last_was_cr_ = false;
  int announced_ = 0;
  Prompt prompt_ = Prompt::kSend;
  std::string prompt_da_;  // text mode: the address of "AT+CMGS=" / "AT+CMGW="
  int prompt_toda_ = 129, prompt_stat_ = kStoUnsent;
  std::string last_line_;  // for "A/"
  std::deque<char> out_;
  std::vector<std::string> held_;  // unsolicited lines waiting for the prompt to close

  // Modem state.
  bool powered_ = true;
  bool answering_ = true;
  bool echo_ = true;
  int cmgf_ = 0;
  std::string cscs_ = "GSM";
  std::string smsc_ = "+8613800100500";
  int smsc_type_ = 145;
  int rssi_ = 23, ber_ = 99;
  std::string operator_name_ = "CHINA MOBILE", operator_numeric_ = "46000";
  int cops_format_ = 0;
  int ipr_ = 115200;
  int next_mr_ = 0;
  // The profile ATZ and AT&F restore (ResetProfile); TS 27.005 and V.250 defaults.
  bool verbose_ = true, quiet_ = false;  // ATV, ATQ
  int sregs_[13] = {};
  int cmee_ = 0, creg_ = 0, cgreg_ = 0, cereg_ = 0, csms_ = 0, csdh_ = 0;
  int cnmi_[5] = {};  // mode, mt, bm, ds, bfr
  int csmp_[4] = {};  // fo, vp, pid, dcs
  int cops_mode_ = 0, cfun_ = 1;
  long long clock_offset_s_ = 0;  // AT+CCLK= against the host's clock
  ModemIdentity identity_;
  std::string pin_;  // wanted by the SIM; "" once entered or when there is none
  bool registered_ = true;
  bool network_on_ = true;  // SetRegistered
  bool attached_ = true;    // AT+CGATT: to the packet service, while registered
  int first_index_ = 1;
  std::vector<Store> stores_;  // "SM", "ME"
  // AT+CPMS: <mem1> is read and deleted, <mem2> written and sent from, <mem3> takes arrivals.
  int mem_[3] = {0, 0, 0};

  // Knobs.
  int32_t chunk_lo_ = 0, chunk_hi_ = 0;
  int silence_ = 0;
  std::vector<Rule> rules_;
  int submit_failures_ = 0;
  std::string submit_failure_reply_;
  SubmissionJudge judge_;
  int short_writes_ = 0;
  int32_t short_accept_ = 0;
  double noise_p_ = 0;
  std::string noise_;
  std::vector<std::string> urc_lines_;
  size_t urc_next_ = 0;
  double urc_before_reply_ = 0, urc_between_entries_ = 0;
  Dialect dialect_;
  bool reframe_ = false;  // dialect_ differs from the default
  bool listing_ = false;  // serving a line with "+CMGL"
  size_t dialect_urc_next_ = 0;
  bool stranded_ = false;  // at the prompt by StrandAtPrompt, until Ctrl-Z or ESC

  // Records.
  std::vector<SentPdu> sent_;
  std::vector<std::string> log_;
  std::vector<FaultEvent> fired_;
  std::vector<StoreEvent> store_log_;
  std::vector<DeleteEvent> delete_log_;
  int exchange_ = 0, exchanges_ = 0;
  ModemCounters counters_;
};

}  // namespace host
