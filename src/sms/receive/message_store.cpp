#include "sms/receive/message_store.h"

#include <algorithm>
#include <cstring>

#include "driver/driver_state.h"
#include "driver/host_abi.h"
#include "sms/receive/gsm_alphabet.h"
#include "util/text.h"

namespace smstag {

namespace {

void AppendToInbox(MsgList* inbox, platform::Lock* guard, uint16_t key, const uint8_t* text,
                   int32_t len) {
  // Built outside the lock: the host's thread waits only for the link itself.
  MsgNode* node = MsgNode_New(key, text, uint16_t(len));
  if (!node) return;
  if (guard) {
    platform::LockGuard hold(guard);
    MsgList_Append(inbox, node);
  } else {
    MsgList_Append(inbox, node);
  }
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

// A part_list entry's record (the parts of a group borrow it, with len 0).
const DecodedPdu* Record(const MsgNode* node) {
  if (!node || !node->data || node->len != sizeof(DecodedPdu)) return nullptr;
  return reinterpret_cast<const DecodedPdu*>(node->data);
}

PartGroup* GroupOf(MsgList* groups, const DecodedPdu& r) {
  for (MsgNode* g = groups->head; g; g = g->next) {
    auto* group = reinterpret_cast<PartGroup*>(g->data);
    if (SameMessage(*group->first, r)) return group;
  }
  return nullptr;
}

void Join(PartGroup* group, MsgList* inbox, platform::Lock* guard) {
  uint8_t text[kJoinedTextMax] = {};
  int32_t n = 0;
  bool escape = false;
  for (int32_t seq = 1; seq <= group->total; ++seq) {
    const MsgNode* node = MsgList_Find(&group->parts, uint16_t(seq));
    if (!node) return;  // cannot happen: seen == total and sequences are distinct
    const auto* part = reinterpret_cast<const DecodedPdu*>(node->data);
    if (seq == 1) {
      n = WritePrefix(*part, text);
    } else if (n + TextBytes(*part, true, escape) > kJoinedTextMax) {
      break;  // this part and the ones after it would pass the limit
    }
    n = AppendText(*part, true, text, n, kJoinedTextMax, &escape);
  }
  AppendToInbox(inbox, guard, uint16_t(kJoinedKeyBase + (group->first->part_ref & 0xFF)), text, n);
}

}  // namespace

void StoreMessages(MsgList* raw_list, MsgList* inbox, MsgList* part_list,
                   platform::Lock* inbox_guard) {
  if (!raw_list || !inbox || !part_list) return;
  DecodedPdu record;
  uint8_t text[kSingleTextMax];
  while (MsgNode* entry = raw_list->head) {
    if (entry->data && DecodeDeliverPdu(&record, reinterpret_cast<const char*>(entry->data)) == 1) {
      if (record.part_flag) {
        MsgList_Append(part_list, MsgNode_New(record.part_ref, &record, sizeof record));
      } else {
        std::memset(text, 0, sizeof text);
        bool escape = false;
        const int32_t n =
            AppendText(record, false, text, WritePrefix(record, text), kSingleTextMax, &escape);
        AppendToInbox(inbox, inbox_guard, entry->key, text, n);
      }
    }
    MsgList_Remove(raw_list, entry);
  }
  AssembleParts(part_list, inbox, inbox_guard);
}

void AssembleParts(MsgList* part_list, MsgList* inbox, platform::Lock* inbox_guard) {
  if (!part_list || !inbox) return;

  MsgList groups;
  MsgList_Init(&groups);
  for (MsgNode* entry = part_list->head; entry;) {
    MsgNode* next = entry->next;
    const DecodedPdu* part = Record(entry);
    PartGroup* group = part && Joinable(*part) ? GroupOf(&groups, *part) : nullptr;
    if (part && Joinable(*part) && !group) {
      const PartGroup fresh{part->part_total, 0, {0, nullptr, nullptr}, part};
      MsgNode* node = MsgNode_New(part->part_ref, &fresh, sizeof fresh);
      if (MsgList_Append(&groups, node)) group = reinterpret_cast<PartGroup*>(node->data);
    }
    if (!part || !Joinable(*part) || (group && MsgList_Find(&group->parts, part->part_seq))) {
      MsgList_Remove(part_list, entry);  // never joinable, or read twice
    } else if (group && MsgList_Append(&group->parts, MsgNode_New(part->part_seq, part, 0))) {
      ++group->seen;
    }
    entry = next;
  }

  for (MsgNode* g = groups.head; g; g = g->next) {
    auto* group = reinterpret_cast<PartGroup*>(g->data);
    if (group->seen != group->total) continue;
    Join(group, inbox, inbox_guard);
    // The records belong to part_list: release the borrowing nodes first.
    MsgList_ClearNodes(&group->parts);
    const DecodedPdu first = *group->first;
    group->first = nullptr;
    for (MsgNode* entry = part_list->head; entry;) {
      MsgNode* next = entry->next;
      const DecodedPdu* part = Record(entry);
      if (part && SameMessage(*part, first)) MsgList_Remove(part_list, entry);
      entry = next;
    }
  }

  for (MsgNode* g = groups.head; g; g = g->next)
    MsgList_ClearNodes(&reinterpret_cast<PartGroup*>(g->data)->parts);
  MsgList_Clear(&groups);
}

int32_t FetchMessage(PlcContext* ctx, void* dest, uint16_t key) {
  if (!ctx || !dest) return 0;
  DriverState* state = abi::State(ctx);
  if (!state || !state->inbox_guard) return 0;
  platform::LockGuard hold(state->inbox_guard);
  MsgNode* node = MsgList_Find(&state->inbox, key);
  if (!node) return 0;
  if (node->data && node->len > 0)
    std::memcpy(dest, node->data, size_t(std::min<int32_t>(node->len, kFetchMax)));
  MsgList_Remove(&state->inbox, node);
  return 1;
}

}  // namespace smstag
