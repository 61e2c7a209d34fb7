/*
 * Finds or claims a slot under one mutex, builds the palette outside it, then publishes the result
 * and wakes the waiters. Slots are added but not removed, so a failed result stays too.
 */
#include "reduce/PaletteCache.h"

#include <chrono>

PaletteCache::Built PaletteCache::Get(const PaletteSettings& settings, const CancelToken& cancel) {
    Built start;
    const bool madeFor = IsErrorDiffusion(settings.madeFor);
    if (madeFor) {
        // Must run before lock_ is taken, since the nested call locks the same non-recursive
        // mutex.
        start = Get(settings.Start(), cancel);
        if (!start.palette.ok()) return start;
    }
    Slot* slot = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (const std::unique_ptr<Slot>& s : slots_)
            if (s->settings.SamePalette(settings)) slot = s.get();
        if (slot) {
            done_.wait(hold, [slot] { return slot->ready; });
            return slot->built;
        }
        // Pushed unready under the same lock as the search, so a second caller waits instead of
        // building.
        slots_.push_back(std::make_unique<Slot>());
        slot = slots_.back().get();
        slot->settings = settings;
    }
    Built built;
    const auto t0 = std::chrono::steady_clock::now();
    built.palette =
        BuildPalette(picture_, settings, cancel, madeFor ? &start.palette.value : nullptr);
    built.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() +
        start.ms;
    {
        std::lock_guard<std::mutex> hold(lock_);
        slot->built = built;
        slot->ready = true;
    }
    done_.notify_all();
    return built;
}
