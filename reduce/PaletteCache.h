#pragma once
// The palettes of one picture, each built once however many ways ask for it: compare's ways
// whose palettes are the same (refined plainly and with blue noise, Wu with any dither, the
// octree plainly, ordered and diffused), or the --max-difference search trying one colour count
// with several dithers. The first caller to ask builds; callers asking for the same palette
// meanwhile wait for it. A palette made for error diffusion starts from the plain one of the
// same settings, itself shared. The palettes are those BuildPalette gives each caller alone.
//
// Thread-safe; one cache serves one picture (the caller's, only read, alive while it is used).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "reduce/Stages.h"

class PaletteCache {
  public:
    struct Built {
        Result<Palette> palette = Status(ErrorCode::Internal, "not built");
        // What building it took: its own build plus the plain one it started from, whoever
        // paid for them.
        double ms = 0;
    };

    explicit PaletteCache(const cDIB& picture) : picture_(picture) {}
    PaletteCache(const PaletteCache&) = delete;
    PaletteCache& operator=(const PaletteCache&) = delete;

    // The palette of these settings, built now or earlier. A build that failed or was cancelled
    // gives its status to every caller of the same settings.
    Built Get(const PaletteSettings& settings, const CancelToken& cancel = {});

  private:
    struct Slot {
        PaletteSettings settings;
        Built built;
        bool ready = false;
    };
    const cDIB& picture_;
    std::mutex lock_;
    std::condition_variable done_;
    std::vector<std::unique_ptr<Slot>> slots_;
};
