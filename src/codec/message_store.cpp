#include "codec/message_store.h"

#include <algorithm>
#include <cstring>

#include "codec/gsm_alphabet.h"
#include "util/text.h"

namespace smstag {

namespace {

bool AppendToInbox(MsgList* inbox, uint16_t key, const uint8_t* text, int32_t len) {
  return MsgList_Append(inbox, MsgNode_New(key, text, uint16_t(len))) != 0;
}

int32_t CopyField(uint8_t* out, const char* field, size_t size) {
  const void* end = std::memchr(field, 0, size);
  const size_t len = end ? size_t(static_cast<const char*>(end) - field) : size;
  std::memcpy(out, field, len);
  out[len] = '#';
  return int32_t(len) + 1;
}

// "%s#%s#" and the pad byte that starts the text at an even offset.
int32_t WritePrefix(const DecodedPdu& r, uint8_t* out) {
  int32_t n = CopyField(out, r.sender, sizeof r.sender);
  n += CopyField(out + n, r.timestamp, sizeof r.timestamp);
  if (n & 1) out[n++] = 0;
  return n;
}

// Bytes the record's text adds to a message: what AppendText writes.
// escape: a 7-bit escape carried in from the part before.
int32_t TextBytes(const DecodedPdu& r, bool joined, bool escape) {
  switch (DcsAlphabet(r.dcs)) {
    case Alphabet::kGsm7:
      return GsmToUcs2(r.user_data, r.udl, nullptr, 0, &escape);
    case Alphabet::kEightBit:
      return r.udl;
    case Alphabet::kUcs2:
      return joined ? r.udl : std::min<int32_t>(Ucs2ByteLength(r.user_data), r.udl);
    case Alphabet::kNone:
      return 0;
  }
  return 0;
}

// Appends the record's text at out + n, never past room; returns the new n.
// A single UCS-2 message ends at its first zero character; a part brings all
// of its characters, so that the parts after it stay in place.
int32_t AppendText(const DecodedPdu& r, bool joined, uint8_t* out, int32_t n, int32_t room,
                   bool* escape) {
  switch (DcsAlphabet(r.dcs)) {
    case Alphabet::kGsm7:
      return n + GsmToUcs2(r.user_data, r.udl, out + n, room - n, escape);
    case Alphabet::kEightBit:
    case Alphabet::kUcs2: {
      const int32_t len = std::min(TextBytes(r, joined, false), room - n);
      std::memcpy(out + n, r.user_data, size_t(len));
      return n + len;
    }
    case Alphabet::kNone:
      return n;
  }
  return n;
}

bool Joinable(const DecodedPdu& r) {
  return r.part_total > 0 && r.part_seq > 0 && r.part_seq <= r.part_total;
}

bool SameMessage(const DecodedPdu& a, const DecodedPdu& b) {
  return a.part_ref == b.part_ref && a.part_total == b.part_total &&
         std::strncmp(a.sender, b.sender, sizeof a.sender) == 0;
}

bool SameText(const DecodedPdu& a, const DecodedPdu& b) {
  return a.dcs == b.dcs && a.udl == b.udl && std::memcmp(a.user_data, b.user_data, a.udl) == 0;
}

// Seconds of a "20YY-MM-DD hh:mm:ss" time stamp since 2000, or -1 when it
// does not read as one.
int64_t StampSeconds(const char* ts) {
  auto field = [ts](int at, int len) {
    int32_t v = 0;
    for (int i = at; i < at + len; ++i) {
      if (ts[i] < '0' || ts[i] > '9') return -1;
      v = v * 10 + (ts[i] - '0');
    }
    return v;
  };
  const int32_t y = field(0, 4), m = field(5, 2), d = field(8, 2);
  const int32_t hh = field(11, 2), mm = field(14, 2), ss = field(17, 2);
  if (y < 2000 || m < 1 || m > 12 || d < 1 || d > 31 || hh < 0 || mm < 0 || ss < 0) return -1;
  // Days from the civil date, March-based year (leap day last).
  const int32_t yy = m <= 2 ? y - 1 : y;
  const int32_t era = yy / 400, yoe = yy - era * 400;
  const int32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t days = int64_t(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

bool StampsApart(const DecodedPdu& a, const DecodedPdu& b) {
  const int64_t x = StampSeconds(a.timestamp), y = StampSeconds(b.timestamp);
  if (x < 0 || y < 0) return false;
  return (x > y ? x - y : y - x) > int64_t(kIncompleteMs / 1000);
}

// A part_list entry's record (the parts of a group borrow it, with len 0).
const WaitingPart* Record(const MsgNode* node) {
  if (!node || !node->data || node->len != sizeof(WaitingPart)) return nullptr;
  return reinterpret_cast<const WaitingPart*>(node->data);
}

PartGroup* AsGroup(MsgNode* node) { return reinterpret_cast<PartGroup*>(node->data); }

// The newest group of the message the part names: an older one with the same
// sender, reference and total is a message the reference came round from.
PartGroup* GroupOf(MsgList* groups, const DecodedPdu& r) {
  PartGroup* found = nullptr;
  for (MsgNode* g = groups->head; g; g = g->next)
    if (AsGroup(g)->first && SameMessage(AsGroup(g)->first->pdu, r)) found = AsGroup(g);
  return found;
}

const DecodedPdu* PartAt(const PartGroup& group, int32_t seq) {
  const MsgNode* node = MsgList_Find(&group.parts, uint16_t(seq));
  return node ? &reinterpret_cast<const WaitingPart*>(node->data)->pdu : nullptr;
}

int32_t AppendMark(uint8_t* out, int32_t n) {
  for (const char16_t* c = kMissingPartMark; *c; ++c) {
    out[n++] = uint8_t(*c & 0xFF);
    out[n++] = uint8_t(*c >> 8);
  }
  return n;
}

// The group's text in sequence order under the lowest part's sender and time
// stamp, with the mark where a part is missing; never past kJoinedTextMax.
// True when it reached inbox.
bool Join(const PartGroup& group, MsgList* inbox) {
  constexpr int32_t kMarkBytes = int32_t(2 * (sizeof kMissingPartMark / 2 - 1));
  uint8_t text[kJoinedTextMax] = {};
  const DecodedPdu* lead = nullptr;
  for (int32_t seq = 1; seq <= group.total && !lead; ++seq) lead = PartAt(group, seq);
  if (!lead) return false;
  int32_t n = WritePrefix(*lead, text);
  bool escape = false;
  for (int32_t seq = 1; seq <= group.total; ++seq) {
    const DecodedPdu* part = PartAt(group, seq);
    if (!part) {
      if (n + kMarkBytes > kJoinedTextMax) break;
      n = AppendMark(text, n);
      escape = false;  // an escape never reaches over a gap
      continue;
    }
    // The first part there always goes in, cut to what is left.
    if (part != lead && n + TextBytes(*part, true, escape) > kJoinedTextMax) break;
    n = AppendText(*part, true, text, n, kJoinedTextMax, &escape);
  }
  return AppendToInbox(inbox, uint16_t(kJoinedKeyBase + (lead->part_ref & 0xFF)), text, n);
}

// Joins the group as it stands and removes exactly its own entries: another
// group of the same sender and reference keeps its parts. Returns 1 when the
// message reached inbox with a part missing, else 0.
int32_t Deliver(PartGroup* group, MsgList* part_list, MsgList* inbox) {
  const int32_t incomplete = Join(*group, inbox) && group->seen < group->total ? 1 : 0;
  for (MsgNode* entry = part_list->head; entry;) {
    MsgNode* next = entry->next;
    bool own = false;
    for (const MsgNode* p = group->parts.head; p && !own; p = p->next) own = p->data == entry->data;
    if (own) MsgList_Remove(part_list, entry);
    entry = next;
  }
  // The records were part_list's: release the borrowing nodes alone.
  MsgList_ClearNodes(&group->parts);
  group->first = nullptr;
  return incomplete;
}

}  // namespace

int32_t StoreRoom(int32_t inbox_count, const MsgList* raw_list, const MsgList* part_list) {
  if (!raw_list || !part_list) return 0;
  const int32_t room = kInboxMax - inbox_count - raw_list->count - part_list->count;
  return room > 0 ? room : 0;
}

int32_t StoreMessages(MsgList* raw_list, MsgList* inbox, MsgList* part_list, uint64_t now_ms) {
  if (!raw_list || !inbox || !part_list) return 0;
  WaitingPart waiting;
  DecodedPdu& record = waiting.pdu;
  uint8_t text[kSingleTextMax];
  while (MsgNode* entry = raw_list->head) {
    if (entry->data && DecodeDeliverPdu(&record, reinterpret_cast<const char*>(entry->data)) == 1) {
      if (record.part_flag) {
        waiting.arrived_ms = now_ms;
        MsgList_Append(part_list, MsgNode_New(record.part_ref, &waiting, sizeof waiting));
      } else {
        std::memset(text, 0, sizeof text);
        bool escape = false;
        const int32_t n =
            AppendText(record, false, text, WritePrefix(record, text), kSingleTextMax, &escape);
        AppendToInbox(inbox, entry->key, text, n);
      }
    }
    MsgList_Remove(raw_list, entry);
  }
  return AssembleParts(part_list, inbox, now_ms);
}

namespace {

// Sorts the waiting parts into their messages; a part that can never be
// joined, or was read twice, leaves the list.
void GroupParts(MsgList* part_list, MsgList* groups) {
  for (MsgNode* entry = part_list->head; entry;) {
    MsgNode* next = entry->next;
    const WaitingPart* waiting = Record(entry);
    if (!waiting || !Joinable(waiting->pdu)) {
      MsgList_Remove(part_list, entry);  // never joinable
      entry = next;
      continue;
    }
    const DecodedPdu& part = waiting->pdu;
    PartGroup* group = GroupOf(groups, part);
    if (group) {
      if (const DecodedPdu* held = PartAt(*group, part.part_seq)) {
        if (SameText(*held, part)) {
          MsgList_Remove(part_list, entry);  // read twice
          entry = next;
          continue;
        }
        group = nullptr;  // another text in that place: another message
      } else if (StampsApart(group->first->pdu, part)) {
        group->superseded = true;
        group = nullptr;
      }
    }
    if (!group) {
      const PartGroup fresh{part.part_total, 0, {0, nullptr, nullptr}, waiting, false};
      MsgNode* node = MsgNode_New(part.part_ref, &fresh, sizeof fresh);
      if (MsgList_Append(groups, node)) group = AsGroup(node);
    }
    if (group && MsgList_Append(&group->parts, MsgNode_New(part.part_seq, waiting, 0)))
      ++group->seen;
    entry = next;
  }
}

// Delivers each message that is whole, superseded or too old, then the
// oldest while too many parts wait; returns those delivered incomplete.
int32_t DeliverReady(MsgList* groups, MsgList* part_list, MsgList* inbox, uint64_t now_ms) {
  int32_t incomplete = 0;
  int32_t waiting_parts = 0;
  for (MsgNode* g = groups->head; g; g = g->next) {
    PartGroup* group = AsGroup(g);
    const uint64_t since = group->first->arrived_ms;
    const bool expired = now_ms >= since && now_ms - since >= kIncompleteMs;
    if (group->seen == group->total || group->superseded || expired)
      incomplete += Deliver(group, part_list, inbox);
    else
      waiting_parts += group->seen;
  }
  // Groups stand in the order their first parts arrived.
  for (MsgNode* g = groups->head; g && waiting_parts > kPartListMax; g = g->next) {
    PartGroup* group = AsGroup(g);
    if (!group->first) continue;
    waiting_parts -= group->seen;
    incomplete += Deliver(group, part_list, inbox);
  }
  return incomplete;
}

}  // namespace

int32_t AssembleParts(MsgList* part_list, MsgList* inbox, uint64_t now_ms) {
  if (!part_list || !inbox) return 0;
  MsgList groups;
  MsgList_Init(&groups);
  GroupParts(part_list, &groups);
  const int32_t incomplete = DeliverReady(&groups, part_list, inbox, now_ms);
  for (MsgNode* g = groups.head; g; g = g->next) MsgList_ClearNodes(&AsGroup(g)->parts);
  MsgList_Clear(&groups);
  return incomplete;
}

}  // namespace smstag
