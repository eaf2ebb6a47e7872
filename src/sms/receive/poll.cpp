#include "sms/receive/poll.h"

#include <cstring>

#include "codec/cmgl.h"
#include "codec/cmgl_frame.h"
#include "modem/exchange.h"
#include "modem/reply.h"
#include "platform/platform.h"
#include "sms/receive/inbox.h"
#include "state/device.h"
#include "state/driver_state.h"
#include "util/key_set.h"

namespace smstag {

namespace {

constexpr char kListCommand[] = "AT+CMGL=4\r\n";
constexpr uint32_t kReplyWaitMs = 100;

// One listed entry: its header (with the line end its parsers expect) and,
// once it has come, its PDU line.
struct Header {
  char text[64] = {};
  int32_t key = 0;    // ParseCmglIndex
  bool open = false;  // waiting for its PDU line

  void Take(const AtLine& line) {
    const int32_t n = line.len < int32_t(sizeof text) - 3 ? line.len : int32_t(sizeof text) - 3;
    std::memcpy(text, line.text, size_t(n));
    text[n] = '\r';
    text[n + 1] = '\n';
    text[n + 2] = 0;
    key = ParseCmglIndex(text);
    open = true;
  }
};

// A byte no modem's text holds: line noise (tabs are trimmed blanks).
bool IsNoise(char c) {
  const auto b = uint8_t(c);
  return (b < 0x20 && c != '\t') || b > 0x7E;
}

bool Garbled(const AtLine& line) {
  for (int32_t i = 0; i < line.len; ++i)
    if (IsNoise(line.text[i])) return true;
  return false;
}

// Noise that came before a header, and nothing else: the header after it.
// An entry shown so is no entry missing from the listing.
bool HeaderAfterNoise(const AtLine& line, AtLine* header) {
  int32_t at = 0;
  while (at < line.len && IsNoise(line.text[at])) ++at;
  const AtLine rest = ClassifyLine(line.text + at, line.len - at, kCmglHeader);
  if (at == 0 || rest.cls != LineClass::kOwn || Garbled(rest)) return false;
  *header = rest;
  return true;
}

// The listing as it comes, line by line. Entries are handed to the storage
// entries only once the listing has ended without an error result: a
// listing that ends in an error is taken as no listing at all.
class Listing {
 public:
  explicit Listing(DriverState* state) : state_(state) { MsgList_Init(&pending_); }
  ~Listing() { MsgList_Clear(&pending_); }

  // Reads the lines that have come until one entry is taken (the next entry
  // is looked at after the next read). True when one was; *whole when its
  // line was as long as its header says (a cut one may never end a stall).
  bool Step(LineSplitter& lines, bool* whole) {
    AtLine line;
    while (lines.Next(&line)) {
      if (line.cls == LineClass::kOk || line.cls == LineClass::kError) {
        ShowNoText();
        end_ = line.cls == LineClass::kOk ? Final::kOk : Final::kError;
        return false;
      }
      if (line.cls == LineClass::kOwn) {
        ShowNoText();
        header_.Take(line);
        continue;
      }
      // Unsolicited lines, even between a header and its PDU, are set aside.
      // A line with noise in it may be the next header garbled: the PDU line
      // after it would be that entry's, taken and deleted under this key.
      if (line.cls != LineClass::kData) {
        if (!Garbled(line)) continue;
        ShowNoText();
        AtLine own;
        if (HeaderAfterNoise(line, &own)) header_.Take(own);
        continue;
      }
      if (!header_.open) continue;
      // Longer than any PDU (TS 23.040: 164 TPDU octets and a service
      // centre, as hex): no entry's text.
      if (line.len > kPollTextMax) {
        ShowNoText();
        continue;
      }
      *whole = Entry(line.text, line.len, true);
      return true;
    }
    // A PDU whose line end has not come yet is whole when every character the
    // header announces is there.
    const AtLine rest = lines.Partial();
    if (header_.open && rest.cls == LineClass::kData && rest.len <= kPollTextMax) {
      char pdu[kPollTextMax + 1];
      CopyLine(rest, pdu, sizeof pdu);
      if (WholeByLength(header_.text, pdu) == rest.len) {
        lines.TakePartial();
        *whole = Entry(pdu, rest.len, false);
        return true;
      }
    }
    return false;
  }

  Final end() const { return end_; }
  int32_t taken_bytes() const { return taken_bytes_; }

  // After the listing: its entries to the storage entries, unless it ended
  // in an error. Returns the key of the last one handed over, or 0.
  uint16_t HandOver() {
    uint16_t last = 0;
    if (end_ == Final::kError) return 0;
    for (MsgNode* n = pending_.head; n; n = n->next) {
      const bool room =
          StoreRoom(&state_->raw_list, &state_->inbox, &state_->part_list, state_->inbox_guard) > 0;
      const char* pdu = reinterpret_cast<const char*>(n->data);
      if (state_->entries.Listed(n->key, pdu, n->len, cut_.Has(n->key), room, &state_->raw_list))
        last = n->key;
    }
    return last;
  }
  const KeySet& listed() const { return listed_; }
  // Entries with a key no RECV tag can fetch: they stay in the modem.
  int32_t unfetchable() const { return unfetchable_; }

 private:
  // A header whose PDU line never came: nothing is known of its entry.
  void ShowNoText() {
    if (!header_.open) return;
    header_.open = false;
    if (!IsFetchableIndexKey(header_.key)) return;
    listed_.Add(uint16_t(header_.key));
    state_->entries.ListedNoText(uint16_t(header_.key));
  }

  // An index that cannot be read, or whose key no RECV tag can fetch: the
  // entry is passed over, neither stored nor deleted. Past the poll's bound
  // an entry is shown but not taken: it waits in the modem for the next poll.
  // Returns whether the line was as long as its header says.
  bool Entry(const char* pdu, int32_t len, bool line_ended) {
    header_.open = false;
    const bool cut = line_ended && ShorterThanListed(header_.text, pdu, len);
    if (!IsFetchableIndexKey(header_.key)) {
      ++unfetchable_;
      return !cut;
    }
    const uint16_t key = uint16_t(header_.key);
    // An index shown twice in one listing is a modem in trouble: the first
    // showing counts (a cut line is never taken for having been seen before).
    if (listed_.Has(key)) return !cut;
    listed_.Add(key);
    if (taken_bytes_ >= kPollMaxBytes) {
      state_->entries.ListedNoText(key);
      return !cut;
    }
    taken_bytes_ += len;
    if (cut) cut_.Add(key);
    MsgList_Append(&pending_, MsgNode_New(key, pdu, uint16_t(len)));
    return !cut;
  }

  DriverState* state_;
  Header header_;
  MsgList pending_;
  KeySet listed_, cut_;
  int32_t taken_bytes_ = 0;
  int32_t unfetchable_ = 0;
  Final end_ = Final::kNone;
};

WaitRule ListingRule() {
  WaitRule r;
  r.chunk = kPollTextMax;
  r.budget = kListingMaxBytes;
  // A modem may need a while to begin a long listing. One judged away gets
  // the same wait: a listing it begins later would be taken by the next
  // command for its answer, and the modem would be judged away again.
  r.start_reads = 1;
  r.start_floor_ms = kListingStartWaits * kReplyWaitMs;
  r.pace_ms = kReplyWaitMs;
  r.empty_reads = kPollEmptyReads;
  r.ceiling_ms = kListingCeilingMs;
  return r;
}

}  // namespace

int32_t PollMessages(PlcContext* ctx) {
  if (!ctx) return 0;
  DriverState* state = device::State(ctx);
  if (!state) return 0;

  state->entries.ListingBegins();
  // A stale "OK" would end the listing before it began, and make it look
  // complete and empty.
  DiscardPending(ctx);
  PortWritePlain(ctx, kListCommand, int32_t(sizeof kListCommand - 1));
  platform::SleepMs(kReplyWaitMs);

  Reply reply(ctx, ListingRule(), kCmglHeader);
  Listing listing(state);
  // Whatever the line brings, a poll reads a bounded amount of it.
  for (int32_t stalled = 0; stalled < kPollStallBytes;) {
    // Reads ask for the room the listing's text leaves in 512 bytes.
    const int32_t unread = reply.lines().Unread();
    const int32_t got = reply.Read(unread < kPollTextMax ? kPollTextMax - unread : kPollTextMax);
    stalled += got;
    bool whole = false;
    const bool took = listing.Step(reply.lines(), &whole);
    if (whole) stalled = 0;
    if (listing.end() != Final::kNone) break;
    // The modem is away: the poll ends at once.
    if (!reply.GoOn(took ? 1 : got)) break;
  }

  // A listing cut off by its bounds goes on arriving; one read to its final
  // result, or none at all after a second of silence, leaves nothing behind.
  if (listing.end() != Final::kNone || !reply.begun()) {
    state->out_of_step = false;
  } else {
    MarkOutOfStep(ctx);
  }
  const uint16_t last_key = listing.HandOver();
  const bool complete = listing.end() == Final::kOk;
  if (complete) {
    state->entries.CompleteListingEnds(listing.listed());
    SetFigure(&state->figures.left_in_modem, listing.unfetchable() + state->entries.LeftForRoom());
  }
  StoreMessages(state);
  return last_key != 0 || complete ? 1 : 0;
}

}  // namespace smstag
