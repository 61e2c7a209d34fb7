#pragma once
// A way for the caller of a long reduction to stop it from another thread. The caller keeps a
// token, hands copies of it to the work and calls Cancel when the result is no longer wanted
// (a window closed, a search that has its answer); copies share one flag. The long loops look at
// the flag between bands of rows (never per pixel, so the check costs nothing measurable) and
// return a Cancelled status, leaving their output partly written: a cancelled output is never
// used. The work done so far is counted in rows, so that a caller (or a test) can see how far a
// way got, whatever the speed of the machine.
//
// A default token cannot be cancelled and counts nothing: the work it is given runs to the end.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "io/Status.h"

class CancelToken {
  public:
    CancelToken() = default;
    // A token that can be cancelled, with its own flag. `progress`, when given, is called with
    // the rows done so far each time a stage adds some, on the thread that did them (several
    // threads may call it at once): for a progress bar, or to cancel at a chosen point.
    static CancelToken Create(std::function<void(int64_t rowsDone)> progress = {}) {
        CancelToken t;
        t.state_ = std::make_shared<State>();
        t.state_->progress = std::move(progress);
        return t;
    }

    void Cancel() const {
        if (state_) state_->cancelled.store(true, std::memory_order_relaxed);
    }
    bool Cancelled() const { return state_ && state_->cancelled.load(std::memory_order_relaxed); }
    // Adds finished rows (of any stage) to the count of work done.
    void AddRows(int64_t rows) const {
        if (!state_) return;
        const int64_t done = state_->rows.fetch_add(rows, std::memory_order_relaxed) + rows;
        if (state_->progress) state_->progress(done);
    }
    int64_t RowsDone() const { return state_ ? state_->rows.load(std::memory_order_relaxed) : 0; }

    // The status a cancelled stage returns.
    static Status CancelledStatus() { return Status(ErrorCode::Cancelled, "cancelled"); }

  private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::atomic<int64_t> rows{0};
        std::function<void(int64_t)> progress;
    };
    std::shared_ptr<State> state_;
};

// Rows a loop runs between two looks at the token: at 24 MP a band of this height takes a few
// milliseconds in the slowest loop that checks, well inside the 100 ms a cancel may take.
inline constexpr int32_t kCancelCheckRows = 64;

// Calls body(runFirst, runEnd) for the rows [first, end) in runs of `rowsPerRun` rows (the last
// may be shorter), looking at the token before each run and counting each run's rows as done
// after it. A loop that spends far more per pixel than a lookup (a hash probe or a search of
// every entry per pixel) takes shorter runs. False when cancelled (the remaining runs are not
// started).
template <class Body>
bool RunsOfRows(int32_t first, int32_t end, const CancelToken& cancel, Body&& body,
                int32_t rowsPerRun = kCancelCheckRows) {
    for (int32_t y = first; y < end; y += rowsPerRun) {
        if (cancel.Cancelled()) return false;
        const int32_t stop = end - y > rowsPerRun ? y + rowsPerRun : end;
        body(y, stop);
        cancel.AddRows(stop - y);
    }
    return true;
}
