// Each storage entry's fate: a state, an event, the state after, with the
// deletion it waits for and what raw_list holds then; and whole sequences of
// listings and drains, with the deletions each drain is handed. The rows
// include every case the soak found on the receive path.
#include "util/storage_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace smstag {
namespace {

using S = EntryState;

constexpr uint16_t kKey = 3;
const std::string kA = "0011AA";
const std::string kB = "0011BB";
const std::string kACut = "0011";

struct Rig {
  MsgList raw = {};
  StorageEntries entries;
  ~Rig() { MsgList_Clear(&raw); }
  bool List(const std::string& pdu, bool cut = false, bool room = true) {
    return entries.Listed(kKey, pdu.data(), int32_t(pdu.size()), cut, room, &raw);
  }
  void CompleteListing(bool shows_key) {
    KeySet listed;
    if (shows_key) listed.Add(kKey);
    entries.CompleteListingEnds(listed);
  }
  // The text of the deletion waiting for kKey; "-" for none.
  std::string Deletion() const {
    const MsgNode* n = MsgList_Find(&entries.Deletions(), kKey);
    return n ? std::string(reinterpret_cast<const char*>(n->data), n->len) : "-";
  }
};

using Step = std::function<void(Rig&)>;

// How each state is reached, as a poll and a drain would reach it.
const Step kToGone = [](Rig&) {};
const Step kToListed = [](Rig& r) {
  r.entries.ListingBegins();
  r.List(kA);
};
const Step kToWaiting = [](Rig& r) {
  kToListed(r);
  r.entries.ListingBegins();
};
const Step kToUnanswered = [](Rig& r) {
  kToListed(r);
  r.entries.DeletionAnswered(kKey, DeleteOutcome::kUnanswered);
};
const Step kToVanishedOnce = [](Rig& r) {
  kToWaiting(r);
  r.CompleteListing(false);
};
const Step kToCut = [](Rig& r) {
  r.entries.ListingBegins();
  r.List(kACut, true);
};

struct Event {
  const char* name;
  Step apply;
};
const Event kSameText{"listed, same text", [](Rig& r) { r.List(kA); }};
const Event kOtherText{"listed, other text", [](Rig& r) { r.List(kB); }};
const Event kOtherTextFull{"listed, other text, store full",
                           [](Rig& r) { r.List(kB, false, false); }};
const Event kCutLine{"listed cut", [](Rig& r) { r.List(kACut, true); }};
const Event kNoText{"listed without its PDU line", [](Rig& r) { r.entries.ListedNoText(kKey); }};
const Event kNotListed{"not in a complete listing", [](Rig& r) { r.CompleteListing(false); }};
const Event kInComplete{"in a complete listing", [](Rig& r) { r.CompleteListing(true); }};
const Event kBegins{"a listing begins", [](Rig& r) { r.entries.ListingBegins(); }};
const Event kConfirmed{"deletion confirmed",
                       [](Rig& r) { r.entries.DeletionAnswered(kKey, DeleteOutcome::kConfirmed); }};
const Event kRefused{"deletion refused",
                     [](Rig& r) { r.entries.DeletionAnswered(kKey, DeleteOutcome::kRefused); }};
const Event kUnanswered{"deletion unanswered", [](Rig& r) {
                          r.entries.DeletionAnswered(kKey, DeleteOutcome::kUnanswered);
                        }};

TEST(StorageEntries, Transitions) {
  struct Row {
    const char* from_name;
    Step from;
    S from_state;
    Event event;
    S to;
    std::string deletion;  // the text waiting for deletion after; "-" none
    int32_t stored;        // raw_list entries the event added
  } rows[] = {
      // Gone: nothing known.
      {"gone", kToGone, S::kGone, kSameText, S::kListed, kA, 1},
      {"gone", kToGone, S::kGone, kOtherTextFull, S::kGone, "-", 0},  // waits in the modem
      {"gone", kToGone, S::kGone, kCutLine, S::kCut, "-", 0},
      {"gone", kToGone, S::kGone, kNoText, S::kGone, "-", 0},
      {"gone", kToGone, S::kGone, kNotListed, S::kGone, "-", 0},
      // Listed with its text: the drain may delete it.
      {"listed", kToListed, S::kListed, kConfirmed, S::kGone, "-", 0},
      // A refused deletion is tried again only once a listing shows the entry again.
      {"listed", kToListed, S::kListed, kRefused, S::kListed, kA, 0},
      {"listed", kToListed, S::kListed, kBegins, S::kWaiting, kA, 0},
      // Soak: an unanswered deletion is not repeated blind.
      {"listed", kToListed, S::kListed, kUnanswered, S::kUnanswered, kA, 0},
      {"listed", kToListed, S::kListed, kInComplete, S::kListed, kA, 0},
      // Stored, waiting for deletion.
      {"waiting", kToWaiting, S::kWaiting, kSameText, S::kListed, kA, 0},  // not stored twice
      // The index holds another message: the old one went after all.
      {"waiting", kToWaiting, S::kWaiting, kOtherText, S::kListed, kB, 1},
      {"waiting", kToWaiting, S::kWaiting, kOtherTextFull, S::kWaiting, kA, 0},
      {"waiting", kToWaiting, S::kWaiting, kCutLine, S::kWaiting, kA, 0},
      {"waiting", kToWaiting, S::kWaiting, kNoText, S::kWaiting, kA, 0},
      // Soak: a stale "OK" makes a listing look complete and empty; one such
      // listing drops nothing.
      {"waiting", kToWaiting, S::kWaiting, kNotListed, S::kVanishedOnce, kA, 0},
      {"waiting", kToWaiting, S::kWaiting, kRefused, S::kWaiting, kA, 0},
      // Deletion unanswered: made or not, the index may hold a new message.
      {"unanswered", kToUnanswered, S::kUnanswered, kBegins, S::kUnanswered, kA, 0},
      {"unanswered", kToUnanswered, S::kUnanswered, kSameText, S::kListed, kA, 0},
      {"unanswered", kToUnanswered, S::kUnanswered, kOtherText, S::kListed, kB, 1},
      {"unanswered", kToUnanswered, S::kUnanswered, kNotListed, S::kVanishedOnce, kA, 0},
      // Vanished once.
      {"vanished once", kToVanishedOnce, S::kVanishedOnce, kSameText, S::kListed, kA, 0},
      {"vanished once", kToVanishedOnce, S::kVanishedOnce, kOtherText, S::kListed, kB, 1},
      {"vanished once", kToVanishedOnce, S::kVanishedOnce, kNoText, S::kWaiting, kA, 0},
      {"vanished once", kToVanishedOnce, S::kVanishedOnce, kCutLine, S::kWaiting, kA, 0},
      {"vanished once", kToVanishedOnce, S::kVanishedOnce, kOtherTextFull, S::kWaiting, kA, 0},
      // Soak: two complete listings in a row that miss it: gone from the modem.
      {"vanished once", kToVanishedOnce, S::kVanishedOnce, kNotListed, S::kGone, "-", 0},
      {"vanished once", kToVanishedOnce, S::kVanishedOnce, kInComplete, S::kWaiting, kA, 0},
      // Soak: a line cut short (the modem lost power) is neither stored nor deleted ...
      {"cut", kToCut, S::kCut, kOtherText, S::kListed, kB, 1},
      {"cut", kToCut, S::kCut, kSameText, S::kListed, kA, 1},  // the whole line came
      // ... until a listing shows the same line again: a modem whose lengths are wrong.
      {"cut", kToCut, S::kCut, kCutLine, S::kListed, kACut, 1},
      {"cut",
       kToCut,
       S::kCut,
       {"listed cut, another line", [](Rig& r) { r.List("00", true); }},
       S::kCut,
       "-",
       0},
      {"cut", kToCut, S::kCut, kInComplete, S::kCut, "-", 0},
      {"cut", kToCut, S::kCut, kNotListed, S::kGone, "-", 0},
      {"cut", kToCut, S::kCut, kNoText, S::kCut, "-", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.from_name) + ", " + row.event.name);
    Rig r;
    row.from(r);
    ASSERT_EQ(r.entries.State(kKey), row.from_state);
    const int32_t raw_before = r.raw.count;
    row.event.apply(r);
    EXPECT_EQ(r.entries.State(kKey), row.to);
    EXPECT_EQ(r.entries.MayDelete(kKey), row.to == S::kListed);
    EXPECT_EQ(r.Deletion(), row.deletion);
    EXPECT_EQ(r.raw.count - raw_before, row.stored);
  }
}

TEST(StorageEntries, OnlyItsOwnIndexMoves) {
  Rig r;
  r.entries.ListingBegins();
  r.List(kA);
  const std::string other = "0022CC";
  ASSERT_TRUE(r.entries.Listed(7, other.data(), int32_t(other.size()), false, true, &r.raw));
  r.entries.DeletionAnswered(kKey, DeleteOutcome::kUnanswered);
  EXPECT_EQ(r.entries.State(kKey), S::kUnanswered);
  EXPECT_EQ(r.entries.State(7), S::kListed);
  EXPECT_EQ(r.entries.State(4), S::kGone);
  // A cut line is not taken; the whole one is.
  EXPECT_FALSE(r.entries.Listed(9, kACut.data(), 4, true, true, &r.raw));
  EXPECT_EQ(r.entries.CutLines(), 1);
  EXPECT_TRUE(r.entries.Listed(9, kA.data(), 6, false, true, &r.raw));
  EXPECT_EQ(r.entries.CutLines(), 0);
  EXPECT_EQ(r.raw.count, 3);
}

// A run of listings and drains as the worker makes them. Each listing shows
// its entries in order (key, text; a text that starts with "~" came cut
// short) and ends with "OK" when complete; each drain answers every deletion
// it is handed with one outcome.
struct Shown {
  uint16_t key;
  std::string text;
};
struct Turn {
  enum { kListing, kDrain } kind;
  std::vector<Shown> shown = {};
  bool complete = true;
  bool room = true;
  DeleteOutcome answer = DeleteOutcome::kConfirmed;
};
Turn Listing(std::vector<Shown> shown, bool complete = true, bool room = true) {
  return {Turn::kListing, std::move(shown), complete, room};
}
Turn Drain(DeleteOutcome answer) { return {Turn::kDrain, {}, true, true, answer}; }

constexpr DeleteOutcome kOk = DeleteOutcome::kConfirmed;
constexpr DeleteOutcome kNo = DeleteOutcome::kRefused;
constexpr DeleteOutcome kLost = DeleteOutcome::kUnanswered;

// The keys each drain was handed, drains separated by "|"; the texts stored.
struct Played {
  std::string asked;
  std::vector<std::string> stored;
  std::string left;  // keys still waiting for deletion
};

Played Play(const std::vector<Turn>& turns) {
  Rig r;
  Played run;
  bool first_drain = true;
  for (const Turn& t : turns) {
    if (t.kind == Turn::kListing) {
      r.entries.ListingBegins();
      KeySet listed;
      for (const Shown& e : t.shown) {
        const bool cut = !e.text.empty() && e.text[0] == '~';
        const std::string text = cut ? e.text.substr(1) : e.text;
        listed.Add(e.key);
        r.entries.Listed(e.key, text.data(), int32_t(text.size()), cut, t.room, &r.raw);
      }
      if (t.complete) r.entries.CompleteListingEnds(listed);
      continue;
    }
    if (!first_drain) run.asked += "|";
    first_drain = false;
    r.entries.DrainBegins();
    for (uint16_t key = 0; r.entries.NextDeletion(&key);) {
      run.asked += std::to_string(key) + " ";
      r.entries.DeletionAnswered(key, t.answer);
    }
  }
  for (const MsgNode* n = r.raw.head; n; n = n->next)
    run.stored.emplace_back(reinterpret_cast<const char*>(n->data), n->len);
  for (const MsgNode* n = r.entries.Deletions().head; n; n = n->next)
    run.left += std::to_string(n->key) + " ";
  return run;
}

TEST(StorageEntries, ListingSequences) {
  struct Row {
    const char* what;
    std::vector<Turn> turns;
    std::string asked;
    std::vector<std::string> stored;
    std::string left;
  } rows[] = {
      {"stored, then deleted once",
       {Listing({{3, kA}}), Drain(kOk), Listing({}), Drain(kOk)},
       "3 |",
       {kA},
       ""},
      {"deletions in the order the entries were listed",
       {Listing({{5, kB}, {3, kA}}), Drain(kOk)},
       "5 3 ",
       {kB, kA},
       ""},
      {"refused: asked again in the next cycle, stored once",
       {Listing({{3, kA}}), Drain(kNo), Listing({{3, kA}}), Drain(kOk)},
       "3 |3 ",
       {kA},
       ""},
      {"refused, then no listing: not asked again",
       {Listing({{3, kA}}), Drain(kNo), Listing({}, false), Drain(kOk)},
       "3 |",
       {kA},
       "3 "},
      {"unanswered: not asked blind, only once the old text shows again",
       {Listing({{3, kA}}), Drain(kLost), Drain(kOk), Listing({{3, kA}}), Drain(kOk)},
       "3 ||3 ",
       {kA},
       ""},
      {"unanswered, and the index holds a new message: both stored",
       {Listing({{3, kA}}), Drain(kLost), Listing({{3, kB}}), Drain(kOk)},
       "3 |3 ",
       {kA, kB},
       ""},
      {"a stale OK: one empty listing drops nothing and asks nothing",
       {Listing({{3, kA}}), Drain(kNo), Listing({}), Drain(kOk), Listing({{3, kA}}), Drain(kOk)},
       "3 ||3 ",
       {kA},
       ""},
      {"two complete listings without it: gone, and a new one there is new",
       {Listing({{3, kA}}), Drain(kNo), Listing({}), Listing({}), Listing({{3, kA}}), Drain(kOk)},
       "3 |3 ",
       {kA, kA},
       ""},
      {"listings cut off before OK drop nothing",
       {Listing({{3, kA}}), Drain(kNo), Listing({}, false), Listing({}, false), Listing({{3, kA}}),
        Drain(kOk)},
       "3 |3 ",
       {kA},
       ""},
      {"a full store: left in the modem, neither stored nor deleted",
       {Listing({{3, kA}}, true, false), Drain(kOk), Listing({{3, kA}}), Drain(kOk)},
       "|3 ",
       {kA},
       ""},
      {"a line cut in transit: taken when the whole one comes",
       {Listing({{3, "~" + kACut}}), Drain(kOk), Listing({{3, kA}}), Drain(kOk)},
       "|3 ",
       {kA},
       ""},
      {"the same cut line twice: a modem whose lengths are wrong",
       {Listing({{3, "~" + kACut}}), Drain(kOk), Listing({{3, "~" + kACut}}), Drain(kOk)},
       "|3 ",
       {kACut},
       ""},
      {"an empty PDU line: deleted, nothing to store",
       {Listing({{3, ""}}), Drain(kOk)},
       "3 ",
       {},
       ""},
      {"one index unanswered, the others still handed out",
       {Listing({{3, kA}, {5, kB}}), Drain(kLost), Listing({{3, kA}, {5, kB}}), Drain(kOk)},
       "3 5 |3 5 ",
       {kA, kB},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Played run = Play(row.turns);
    EXPECT_EQ(run.asked, row.asked);
    EXPECT_EQ(run.stored, row.stored);
    EXPECT_EQ(run.left, row.left);
  }
}

}  // namespace
}  // namespace smstag
