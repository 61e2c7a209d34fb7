#pragma once
// The LZW encoder under the GIF writer, in three layers that can be used and tested alone:
//
//   PacketWriter  data sub-blocks: a length byte (1..254) and that many bytes. A sub-block is
//                 closed as soon as it holds 254 bytes, so every full one carries 254, never the
//                 255 the format would allow; only the last may be shorter, and none is empty.
//                 Closed sub-blocks gather in a 64 KiB buffer that goes to the sink in one write.
//   bit packer    codes of 3..12 bits, least significant bit first, with the code-width rule:
//                 the width grows right after a code has been packed while the next free code
//                 is above the largest code of the current width (that code itself still went
//                 out at the old width). At width 12 the largest code is 4096, so the width
//                 never passes 12.
//   dictionary    the strings seen so far, as if in an open-addressing hash table of 5003
//                 slots (a prime, so that fewer than 4096 strings fill under 82 % of it). A
//                 string is its prefix code extended by one pixel: key = pixel * 4096 + prefix,
//                 primary slot (pixel * 16) XOR prefix, always below 4096. On a miss the search
//                 steps back by 5003 - slot (1 from slot 0), wrapping around, until it finds the
//                 key or a slot whose key is not positive: an empty slot or one holding key 0
//                 both end the search, and a new string takes the slot where it stopped. When
//                 the next free code would be 4096 the first new string clears the table
//                 instead, and the clear code goes out at 12 bits.
//
// The bytes are fixed by these rules; only the data layout is ours (see LzwEncoder). The table
// finds exactly the strings it holds but one: the string "pixel 0 after code 0" has key 0, and
// a later string whose search runs into its slot stops there and takes that slot over, so the
// string is forgotten. That can only happen when the key-0 string did not get slot 0. Everything
// else is a plain dictionary, so strings are looked up in a direct table indexed by the key,
// and the 5003-slot layout is followed only in the runs between clears where that one rule can
// matter (see SlotLayout and CompressImage).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/PixelView.h"
#include "io/FileOutput.h"
#include "io/LargeMemory.h"

namespace mLZWEncoder {

inline constexpr int32_t HashSize = 5003;
inline constexpr int32_t CodeLimit = 4096;  // codes are below this; at width 12 also the largest
inline constexpr int32_t MaxCodeWidth = 12;
inline constexpr int32_t PacketDataBytes = 254;

// mask[n] = 2^n - 1 for n = 0..16.
inline constexpr std::array<int32_t, 17> kMask = [] {
    std::array<int32_t, 17> m{};
    for (int n = 1; n < 17; ++n) m[n] = 2 * m[n - 1] + 1;
    return m;
}();

// --- data sub-blocks ------------------------------------------------------------------------

class PacketWriter {
  public:
    // Where the open sub-block takes its next byte, and where it is full. The bit packer keeps
    // a copy in registers and hands it back through Overflow and SetCursor.
    struct Cursor {
        uint8_t* p = nullptr;
        uint8_t* blockEnd = nullptr;
    };

    explicit PacketWriter(ByteSink& sink);
    PacketWriter(const PacketWriter&) = delete;
    PacketWriter& operator=(const PacketWriter&) = delete;

    // Drops the bytes of the open sub-block.
    void ResetPacket();
    // Appends one byte; a sub-block that reaches 254 bytes is closed at once.
    void PutPacketByte(uint8_t b);
    // Closes the open sub-block when it holds any byte.
    void FlushPacket();
    // Closes the open sub-block and hands every closed one to the sink. False when any write
    // to the sink failed.
    [[nodiscard]] bool Finish();
    bool Failed() const { return failed_; }

    Cursor GetCursor() const { return cur_; }
    void SetCursor(Cursor c) { cur_ = c; }
    // Closes the full sub-block that c ran into (c.p >= c.blockEnd; the bytes from c.blockEnd
    // to c.p, at most 8, move up by one to make room for the next length byte) and returns the
    // cursor into the next one. A writer may store up to 16 bytes past c.blockEnd.
    Cursor Overflow(Cursor c);

  private:
    void DrainIfNearlyFull();
    void WriteClosed();

    ByteSink& sink_;
    std::vector<uint8_t> buf_;
    uint8_t* blockStart_ = nullptr;  // length byte of the open sub-block
    Cursor cur_;
    bool failed_ = false;
};

// --- pixel order ----------------------------------------------------------------------------

// The interlace passes: first row and step of each.
inline constexpr int32_t kPassStart[4] = {0, 4, 2, 1};
inline constexpr int32_t kPassStep[4] = {8, 8, 4, 2};

// Walks an image row by row, or in the four interlace passes (rows 0, 8, 16...; 4, 12...;
// 2, 6...; 1, 3...). Interlaced order needs the first row of every pass inside the image, so
// more than 4 rows. The caller sets view, width, height, pixelsLeft and interlaced.
struct RowCursor {
    PixelView8 view;
    int32_t width = 0;
    int32_t height = 0;
    int64_t pixelsLeft = 0;
    bool interlaced = false;
    int32_t column = 0;
    int32_t row = 0;
    int32_t pass = 0;  // 0..3
};

// Moves to the row after cur.row in the cursor's order (column is left alone).
void AdvanceRow(RowCursor& cur);
// The next palette index in the cursor's order, -1 when no pixel is left.
int16_t NextPixel(RowCursor& cur);

// --- codes and dictionary -------------------------------------------------------------------

// Code state and bit accumulator. Between codes fewer than 8 bits are pending.
struct CodeState {
    uint64_t acc = 0;
    int32_t bits = 0;
    int32_t initWidth = 0;
    int32_t width = 0;
    int32_t largest = 0;  // largest code of the current width
    int32_t clearCode = 0;
    int32_t endCode = 0;
    int32_t nextCode = 0;  // next free code
    bool clearFlag = false;
};

// Which of the 5003 slots the table of the rules above would hold, and where its key-0 string
// is. Only occupancy matters: a search that does not find its key ends at the first slot of its
// path that is empty or holds key 0, so the slots' contents need not be kept.
class SlotLayout {
  public:
    void Reset();
    // Places the strings not placed yet of strings[0..count) (each its key, in the order they
    // got their codes) where the table would put them. True when one of them took the slot of
    // the key-0 string, which is then forgotten.
    bool PlaceUpTo(const uint32_t* strings, int32_t count);

  private:
    enum : uint8_t { kEmpty, kKey, kKeyZero };
    std::array<uint8_t, HashSize> slot_{};
    int32_t placed_ = 0;
};

class LzwEncoder {
  public:
    explicit LzwEncoder(PacketWriter& packets);
    LzwEncoder(const LzwEncoder&) = delete;
    LzwEncoder& operator=(const LzwEncoder&) = delete;

    // Encodes every pixel left in the cursor (at least one) and closes the last sub-block.
    // InitBits = LZW minimum code size + 1, 3..9. Stops early once the sink has failed.
    void CompressImage(int32_t InitBits, RowCursor& cursor);

    // The pixels left in the cursor, from where it stands, as one segment of an image whose
    // segments are joined bit to bit: the first segment opens with the clear code, each later
    // one starts in the state right after a clear (fresh dictionary, first width). A segment
    // ends with its last prefix and then the clear code, or the end code for the last segment,
    // both at the width reached; the pending bits go out as a last, partial byte and the open
    // sub-block is closed. Returns how many bits of that last byte are code bits (0 when the
    // codes ended on a byte boundary, so that no partial byte was written). A first and last
    // segment over a whole image gives CompressImage's bytes.
    int32_t CompressSegment(int32_t InitBits, RowCursor& cursor, bool first, bool last);

    // The code state of a fresh image (CompressImage's start): widths, clear and end codes,
    // an empty accumulator, an empty dictionary and an empty open sub-block.
    void StartImage(int32_t InitBits);
    // Packs one code at the current width, then applies the width rule; the end code also
    // sends out the pending bits and closes the open sub-block.
    void OutputCode(int32_t code);
    void ResetDictionary();

    const CodeState& State() const { return s_; }
    // Runs between clears of the last image in which the key-0 string came while slot 0 was
    // taken, so that the table layout had to be followed (see CompressImage).
    int64_t RunsFollowingLayout() const { return runsFollowingLayout_; }

  private:
    static constexpr size_t kStrings = size_t(CodeLimit) * 256;

    // Packs the code, sends out the pending bits and closes the open sub-block; returns the
    // code bits of the partial byte written (0: none was needed).
    int32_t CloseWith(int32_t code);

    PacketWriter& packets_;
    CodeState s_;
    // code[key]: the string's code, 0 when the dictionary does not hold it (no string gets a
    // code below 4). Strings that extend neighbouring codes by the same pixel, as a picture's
    // flat areas make them, sit side by side. 2 MB, so it comes in one huge page.
    LargeMemory::Buffer codeTable_;
    std::unique_ptr<uint16_t[]> codeFallback_;  // when no huge page could be had
    uint16_t* code_ = nullptr;
    // The keys in the order they got their codes, to empty code_ and to place them late.
    std::unique_ptr<uint32_t[]> strings_;
    int32_t stringCount_ = 0;
    SlotLayout layout_;
    int64_t runsFollowingLayout_ = 0;
};

}  // namespace mLZWEncoder
