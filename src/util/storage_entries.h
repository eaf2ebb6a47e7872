// What the driver knows of each index of the modem's storage, and the rules
// that move it. Keys are the listing's: storage index + 1. It holds the
// deletions still to be made, each with the PDU text it was made for, hands
// out those that may be made now and hears their outcome: an entry is deleted
// once, and only after its message was stored. It remembers the lines that
// came cut short. No lock: the worker's thread alone uses it.
#pragma once
#include <cstdint>

#include "util/key_set.h"
#include "util/msg_list.h"

namespace smstag {

enum class EntryState : uint8_t {
  kGone,          // nothing known: never listed, deleted, or gone from the listings
  kListed,        // stored; this listing showed it with its deletion's text: it may be deleted
  kWaiting,       // stored and waiting for deletion; this listing has not shown it (yet)
  kUnanswered,    // its deletion went unanswered: made or not, the index may hold a new message
  kVanishedOnce,  // stored and waiting; the last complete listing did not show it
  kCut,           // listed with a line shorter than its header says: nothing stored
};

enum class EntryEvent : uint8_t {
  kListingBegins,
  kListedSameText,   // a whole line: the text its deletion was made for
  kListedOtherText,  // a whole line of another text, or of a first one, and the store has room
  kListedStoreFull,  // a whole line of another text while the store is full
  kListedCut,        // a line shorter than listed, not the one it showed before
  kListedNoText,     // a header without its PDU line
  kNotListed,        // missing from a listing that ended with "OK"
  kDeleteConfirmed,
  kDeleteRefused,
  kDeleteUnanswered,
};

// The transitions, one table.
EntryState NextEntryState(EntryState state, EntryEvent event);

enum class DeleteOutcome : uint8_t { kConfirmed, kRefused, kUnanswered };

class StorageEntries {
 public:
  StorageEntries() = default;
  StorageEntries(const StorageEntries&) = delete;
  StorageEntries& operator=(const StorageEntries&) = delete;
  ~StorageEntries() { Clear(); }

  EntryState State(uint16_t key) const;
  // Only entries this listing showed with their text are deleted: another
  // index, or this one since, may hold a new, unread message.
  bool MayDelete(uint16_t key) const { return state_[key] == EntryState::kListed; }

  void ListingBegins();
  // An entry the listing showed with its PDU line (len characters, cut when
  // fewer than its header says). A whole line is stored (appended to
  // raw_list) and queued for deletion, unless the deletion waiting for it has
  // that same text; a full store (no store_room) takes nothing new. A cut
  // line is taken only when this index showed the same line before: a line
  // cut in transit differs from the whole one the next listing brings, while
  // a modem whose lengths are wrong still gets its entries taken, one listing
  // later. False for a cut line not taken.
  bool Listed(uint16_t key, const char* pdu, int32_t len, bool cut, bool store_room,
              MsgList* raw_list);
  // A header without its PDU line: nothing is known of the entry, which is
  // neither stored nor deleted; its pending deletion, if any, stays.
  void ListedNoText(uint16_t key);
  // After a listing that ended with "OK": what it did not show. A listing can
  // look complete and empty when a late "OK" is read first, so a pending
  // deletion goes only when two complete listings in a row miss it.
  void CompleteListingEnds(const KeySet& listed);

  // A drain: the deletions that may be made now, in the order they were
  // queued, each handed out once. False when none is left.
  void DrainBegins() { drain_at_ = deletions_.head; }
  bool NextDeletion(uint16_t* key);
  // The modem's answer to a deletion handed out. A confirmed one is done; a
  // refused one waits for a listing that shows its entry again; an unanswered
  // one may have been made, and waits for a listing that shows its text.
  void DeletionAnswered(uint16_t key, DeleteOutcome outcome);
  // What waits for deletion, in order (key, the PDU text each was made for).
  const MsgList& Deletions() const { return deletions_; }

  int32_t CutLines() const { return cut_.count; }
  // Entries this listing left in the modem because the store was full.
  int32_t LeftForRoom() const { return left_for_room_; }
  void Clear();

 private:
  void Move(uint16_t key, EntryEvent event);
  bool CutSeenBefore(uint16_t key, const char* pdu, int32_t len);
  void ForgetCut(uint16_t key);
  void Drop(MsgNode* deletion);

  MsgList deletions_ = {};
  MsgNode* drain_at_ = nullptr;  // the next one a drain looks at
  // The state of each key that has a deletion in deletions_; kGone for the
  // rest, whose kCut comes from cut_.
  EntryState state_[65536] = {};
  // Lines that came cut short (key, that text).
  MsgList cut_ = {};
  int32_t left_for_room_ = 0;
};

}  // namespace smstag
