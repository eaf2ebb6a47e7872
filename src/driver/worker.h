#pragma once

namespace smstag {

// The worker thread of one open context: sends what is queued, otherwise polls
// the modem's storage, deletes what was read and re-runs the initialisation.
void WorkerLoop(void* ctx);

// A failing deletion is tried this many times in a row before the drain moves on.
constexpr int kDeleteTries = 3;

}  // namespace smstag
