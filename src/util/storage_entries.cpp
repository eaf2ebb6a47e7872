#include "util/storage_entries.h"

#include <cstring>

namespace smstag {

namespace {

bool Pending(EntryState s) {
  return s == EntryState::kListed || s == EntryState::kWaiting || s == EntryState::kUnanswered ||
         s == EntryState::kVanishedOnce;
}

bool SameText(const MsgNode* node, const char* pdu, int32_t len) {
  if (node->len != len) return false;
  return len == 0 || std::memcmp(node->data, pdu, size_t(len)) == 0;
}

}  // namespace

EntryState NextEntryState(EntryState state, EntryEvent event) {
  using S = EntryState;
  using E = EntryEvent;
  switch (event) {
    case E::kListingBegins:
      return state == S::kListed ? S::kWaiting : state;
    case E::kListedSameText:
    case E::kListedOtherText:
      return S::kListed;
    case E::kListedStoreFull:
    case E::kListedNoText:
      // Shown: not vanished, whatever the listing's end.
      return state == S::kVanishedOnce ? S::kWaiting : state;
    case E::kListedCut:
      if (state == S::kGone) return S::kCut;
      return state == S::kVanishedOnce ? S::kWaiting : state;
    case E::kNotListed:
      if (state == S::kVanishedOnce || state == S::kCut) return S::kGone;
      return Pending(state) ? S::kVanishedOnce : state;
    case E::kDeleteConfirmed:
      return S::kGone;
    case E::kDeleteRefused:
      return state;
    case E::kDeleteUnanswered:
      return state == S::kListed ? S::kUnanswered : state;
  }
  return state;
}

EntryState StorageEntries::State(uint16_t key) const {
  // A key is pending exactly while its deletion is in deletions_.
  const EntryState s = state_[key];
  if (Pending(s)) return s;
  return MsgList_Find(&cut_, key) ? EntryState::kCut : EntryState::kGone;
}

bool StorageEntries::NextDeletion(uint16_t* key) {
  while (drain_at_ && !MayDelete(drain_at_->key)) drain_at_ = drain_at_->next;
  if (!drain_at_) return false;
  *key = drain_at_->key;
  drain_at_ = drain_at_->next;
  return true;
}

void StorageEntries::DeletionAnswered(uint16_t key, DeleteOutcome outcome) {
  switch (outcome) {
    case DeleteOutcome::kConfirmed:
      Move(key, EntryEvent::kDeleteConfirmed);
      if (MsgNode* done = MsgList_Find(&deletions_, key)) Drop(done);
      return;
    case DeleteOutcome::kRefused:
      Move(key, EntryEvent::kDeleteRefused);
      return;
    case DeleteOutcome::kUnanswered:
      Move(key, EntryEvent::kDeleteUnanswered);
      return;
  }
}

void StorageEntries::Drop(MsgNode* deletion) {
  if (drain_at_ == deletion) drain_at_ = deletion->next;
  state_[deletion->key] = EntryState::kGone;
  MsgList_Remove(&deletions_, deletion);
}

void StorageEntries::Move(uint16_t key, EntryEvent event) {
  const EntryState now = Pending(state_[key])       ? state_[key]
                         : MsgList_Find(&cut_, key) ? EntryState::kCut
                                                    : EntryState::kGone;
  const EntryState next = NextEntryState(now, event);
  // A cut line is remembered in cut_, not here.
  state_[key] = Pending(next) ? next : EntryState::kGone;
}

void StorageEntries::ListingBegins() {
  left_for_room_ = 0;
  for (const MsgNode* n = deletions_.head; n; n = n->next) Move(n->key, EntryEvent::kListingBegins);
}

bool StorageEntries::CutSeenBefore(uint16_t key, const char* pdu, int32_t len) {
  MsgNode* seen = MsgList_Find(&cut_, key);
  const bool same = seen && SameText(seen, pdu, len);
  if (seen) MsgList_Remove(&cut_, seen);
  if (!same) MsgList_Append(&cut_, MsgNode_New(key, len > 0 ? pdu : nullptr, uint16_t(len)));
  return same;
}

void StorageEntries::ForgetCut(uint16_t key) {
  if (MsgNode* cut = MsgList_Find(&cut_, key)) MsgList_Remove(&cut_, cut);
}

bool StorageEntries::Listed(uint16_t key, const char* pdu, int32_t len, bool cut, bool store_room,
                            MsgList* raw_list) {
  if (cut && !CutSeenBefore(key, pdu, len)) {
    // Neither stored nor deleted: the next poll lists it again.
    Move(key, EntryEvent::kListedCut);
    return false;
  }
  // A deletion that failed leaves its node behind, and the entry is listed
  // again: it was stored already.
  MsgNode* pending = MsgList_Find(&deletions_, key);
  const bool same = pending && SameText(pending, pdu, len);
  // A full store takes nothing new: the entry waits in the modem, undeleted.
  if (len > 0 && !same && !store_room) {
    Move(key, EntryEvent::kListedStoreFull);
    ++left_for_room_;
    return true;
  }
  ForgetCut(key);
  if (same) {
    Move(key, EntryEvent::kListedSameText);
    return true;
  }
  // The index holds another message now; the old one went after all.
  if (pending) Drop(pending);
  // An empty PDU line has nothing to decode: it is only deleted. Otherwise
  // both nodes or neither: a message deleted unstored is lost, one stored
  // undeleted comes back with every poll.
  MsgNode* deletion = MsgNode_New(key, len > 0 ? pdu : nullptr, uint16_t(len));
  MsgNode* raw = len > 0 ? MsgNode_New(key, pdu, uint16_t(len)) : nullptr;
  if (!deletion || (len > 0 && !raw)) {
    MsgList discard;
    MsgList_Init(&discard);
    MsgList_Append(&discard, deletion);
    MsgList_Append(&discard, raw);
    MsgList_Clear(&discard);
    state_[key] = EntryState::kGone;  // no memory: the next listing shows it again
    return true;
  }
  MsgList_Append(&deletions_, deletion);
  if (raw) MsgList_Append(raw_list, raw);
  Move(key, EntryEvent::kListedOtherText);
  return true;
}

void StorageEntries::ListedNoText(uint16_t key) { Move(key, EntryEvent::kListedNoText); }

void StorageEntries::CompleteListingEnds(const KeySet& listed) {
  for (MsgNode* node = deletions_.head; node;) {
    MsgNode* next = node->next;
    if (listed.Has(node->key)) {
      Move(node->key, EntryEvent::kListedNoText);  // shown: whatever else, not vanished
    } else {
      Move(node->key, EntryEvent::kNotListed);
      if (state_[node->key] == EntryState::kGone) Drop(node);
    }
    node = next;
  }
  for (MsgNode* node = cut_.head; node;) {
    MsgNode* next = node->next;
    if (!listed.Has(node->key)) MsgList_Remove(&cut_, node);
    node = next;
  }
}

void StorageEntries::Clear() {
  MsgList_Clear(&deletions_);
  drain_at_ = nullptr;
  MsgList_Clear(&cut_);
  std::memset(state_, 0, sizeof state_);
}

}  // namespace smstag
