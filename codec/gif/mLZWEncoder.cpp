#include "codec/gif/mLZWEncoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mLZWEncoder {

namespace {

constexpr size_t kBlockBytes = PacketDataBytes + 1;  // length byte + data
// Room past the open sub-block for the bit packer's 8-byte stores.
constexpr size_t kSlack = 32;
// 256 sub-blocks per write to the sink.
constexpr size_t kBufferBytes = 256 * kBlockBytes + kSlack;

inline void StoreLE64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) {
        for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
    } else {
        std::memcpy(p, &v, 8);
    }
}

// --- bit packer -----------------------------------------------------------------------------
// These work on a CodeState and a packet cursor that CompressImage keeps as locals, so that the
// per-pixel loop holds them in registers; the members below use them on the encoder's own copy.

// Packs code at the current width. The whole 64-bit accumulator is stored at the cursor and the
// cursor moves over the complete bytes only; the pending bits (fewer than 8) are stored again
// with the next code.
inline void Pack(CodeState& s, PacketWriter::Cursor& out, PacketWriter& packets, int32_t code) {
    s.acc |= uint64_t(uint32_t(code)) << s.bits;
    s.bits += s.width;
    StoreLE64(out.p, s.acc);
    const int32_t whole = s.bits >> 3;  // 0..2: at most 7 + 12 bits are held
    out.p += whole;
    s.acc >>= 8 * whole;
    s.bits &= 7;
    s.acc &= (uint64_t(1) << s.bits) - 1;
    if (out.p >= out.blockEnd) [[unlikely]]
        out = packets.Overflow(out);
}

// The code-width rule, applied after each code is packed.
inline void ApplyWidthRule(CodeState& s) {
    if (s.clearFlag) {
        s.width = s.initWidth;
        s.largest = kMask[s.initWidth];
        s.clearFlag = false;
    } else if (s.nextCode > s.largest) {
        ++s.width;
        s.largest = s.width == MaxCodeWidth ? CodeLimit : kMask[s.width];
    }
}

inline void PutCode(CodeState& s, PacketWriter::Cursor& out, PacketWriter& packets, int32_t code) {
    Pack(s, out, packets, code);
    ApplyWidthRule(s);
}

}  // namespace

// --- data sub-blocks ------------------------------------------------------------------------

PacketWriter::PacketWriter(ByteSink& sink) : sink_(sink), buf_(kBufferBytes) {
    blockStart_ = buf_.data();
    ResetPacket();
}

void PacketWriter::ResetPacket() {
    cur_ = {blockStart_ + 1, blockStart_ + kBlockBytes};
}

void PacketWriter::PutPacketByte(uint8_t b) {
    *cur_.p++ = b;
    if (cur_.p >= cur_.blockEnd) cur_ = Overflow(cur_);
}

PacketWriter::Cursor PacketWriter::Overflow(Cursor c) {
    const size_t spill = size_t(c.p - c.blockEnd);
    *blockStart_ = uint8_t(PacketDataBytes);
    blockStart_ = c.blockEnd;
    std::memmove(blockStart_ + 1, blockStart_, spill);
    cur_ = {blockStart_ + 1 + spill, blockStart_ + kBlockBytes};
    DrainIfNearlyFull();
    return cur_;
}

void PacketWriter::FlushPacket() {
    const ptrdiff_t count = cur_.p - blockStart_ - 1;
    if (count <= 0) return;
    *blockStart_ = uint8_t(count);
    blockStart_ = cur_.p;
    ResetPacket();
    DrainIfNearlyFull();
}

bool PacketWriter::Finish() {
    FlushPacket();
    WriteClosed();
    return !failed_;
}

void PacketWriter::DrainIfNearlyFull() {
    if (size_t(buf_.data() + buf_.size() - blockStart_) < kBlockBytes + kSlack) WriteClosed();
}

// Hands the closed sub-blocks to the sink and moves the open one to the front of the buffer.
void PacketWriter::WriteClosed() {
    uint8_t* const front = buf_.data();
    const size_t closed = size_t(blockStart_ - front);
    if (closed == 0) return;
    if (!failed_) failed_ = !sink_.Write(front, closed);
    const size_t open = size_t(cur_.p - blockStart_);
    std::memmove(front, blockStart_, open);
    blockStart_ = front;
    cur_ = {front + open, front + kBlockBytes};
}

// --- pixel order ----------------------------------------------------------------------------

void AdvanceRow(RowCursor& cur) {
    if (!cur.interlaced) {
        ++cur.row;
        return;
    }
    cur.row += kPassStep[cur.pass];
    // A pass whose first row lies below the image is skipped; with more than 4 rows, as the
    // writer asks, none is.
    while (cur.row >= cur.height && cur.pass < 3) {
        ++cur.pass;
        cur.row = kPassStart[cur.pass];
    }
}

int16_t NextPixel(RowCursor& cur) {
    if (cur.pixelsLeft <= 0) return -1;
    const uint8_t index = cur.view.row(cur.row)[cur.column];
    if (++cur.column == cur.width) {
        cur.column = 0;
        AdvanceRow(cur);
    }
    --cur.pixelsLeft;
    return index;
}

// --- codes and dictionary -------------------------------------------------------------------

void SlotLayout::Reset() {
    slot_.fill(kEmpty);
    placed_ = 0;
}

bool SlotLayout::PlaceUpTo(const uint32_t* strings, int32_t count) {
    bool tookKeyZero = false;
    for (; placed_ < count; ++placed_) {
        const uint32_t string = strings[placed_];
        const int32_t prefix = int32_t(string & 0xFFF), pixel = int32_t(string >> 12);
        int32_t slot = (pixel << 4) ^ prefix;
        // The first slot is passed over whatever key it holds; the steps after it end at the
        // first slot without a positive key.
        if (slot_[slot] != kEmpty) {
            const int32_t step = slot == 0 ? 1 : HashSize - slot;
            do {
                slot -= step;
                if (slot < 0) slot += HashSize;
            } while (slot_[slot] == kKey);
        }
        tookKeyZero |= slot_[slot] == kKeyZero;
        slot_[slot] = string == 0 ? kKeyZero : kKey;
    }
    return tookKeyZero;
}

LzwEncoder::LzwEncoder(PacketWriter& packets)
    : packets_(packets),
      codeTable_(kStrings * sizeof(uint16_t)),
      strings_(std::make_unique<uint32_t[]>(CodeLimit)) {
    code_ = reinterpret_cast<uint16_t*>(codeTable_.data());
    if (!code_) {
        codeFallback_ = std::make_unique<uint16_t[]>(kStrings);
        code_ = codeFallback_.get();
    }
}

void LzwEncoder::ResetDictionary() {
    for (int32_t i = 0; i < stringCount_; ++i) code_[strings_[i]] = 0;
    stringCount_ = 0;
    layout_.Reset();
}

void LzwEncoder::StartImage(int32_t InitBits) {
    s_ = CodeState{};
    s_.initWidth = s_.width = InitBits;
    s_.largest = kMask[InitBits];
    s_.clearCode = 1 << (InitBits - 1);
    s_.endCode = s_.clearCode + 1;
    s_.nextCode = s_.clearCode + 2;
    packets_.ResetPacket();
    ResetDictionary();
}

void LzwEncoder::OutputCode(int32_t code) {
    if (code == s_.endCode) {
        (void)CloseWith(code);
        return;
    }
    PacketWriter::Cursor out = packets_.GetCursor();
    PutCode(s_, out, packets_, code);
    packets_.SetCursor(out);
}

int32_t LzwEncoder::CloseWith(int32_t code) {
    PacketWriter::Cursor out = packets_.GetCursor();
    PutCode(s_, out, packets_, code);
    const int32_t partial = s_.bits;
    if (partial > 0) {
        *out.p++ = uint8_t(s_.acc);  // the last, partial byte
        s_.acc = 0;
        s_.bits = 0;
        if (out.p >= out.blockEnd) out = packets_.Overflow(out);
    }
    packets_.SetCursor(out);
    packets_.FlushPacket();
    return partial;
}

void LzwEncoder::CompressImage(int32_t InitBits, RowCursor& cursor) {
    cursor.column = cursor.row = cursor.pass = 0;
    (void)CompressSegment(InitBits, cursor, true, true);
}

int32_t LzwEncoder::CompressSegment(int32_t InitBits, RowCursor& cursor, bool first, bool last) {
    runsFollowingLayout_ = 0;
    StartImage(InitBits);
    if (first) OutputCode(s_.clearCode);
    const int32_t close = last ? s_.endCode : s_.clearCode;
    int32_t prefix = NextPixel(cursor);
    if (prefix < 0) return CloseWith(close);

    CodeState s = s_;
    PacketWriter::Cursor out = packets_.GetCursor();
    uint16_t* const code = code_;
    uint32_t* const strings = strings_.get();
    int32_t count = 0;
    // The key-0 string always starts its search at slot 0, and no other search ever ends
    // there but as its first slot, which is passed over. So when slot 0 is still empty as the
    // key-0 string first comes after a clear, it takes slot 0 and is never forgotten: the
    // layout cannot matter until the next clear. Only a string whose first slot is 0
    // (prefix 16 * pixel) can have taken slot 0 before it.
    bool slotZeroTaken = false;
    bool keyZeroCame = false;
    bool followLayout = false;
    // Whether the key-0 string is held. While it is, a run that follows the layout places every
    // new string at once, since any of them may take its slot; otherwise placing waits until
    // the key-0 string comes back.
    bool keyZeroHeld = false;
    while (cursor.pixelsLeft > 0 && !packets_.Failed()) {
        // The rest of the current row in one run; the cursor moves past it first.
        const uint8_t* px = cursor.view.row(cursor.row) + cursor.column;
        const int32_t n =
            int32_t(std::min<int64_t>(cursor.width - cursor.column, cursor.pixelsLeft));
        cursor.pixelsLeft -= n;
        cursor.column += n;
        if (cursor.column == cursor.width) {
            cursor.column = 0;
            AdvanceRow(cursor);
        }
        for (const uint8_t* const end = px + n; px != end; ++px) {
            const int32_t c = *px;
            const uint32_t string = uint32_t(c) << 12 | uint32_t(prefix);
            const int32_t found = code[string];
            if (found) {
                prefix = found;
                continue;
            }
            // A new string: send its prefix, then give it the next code, or clear the full
            // dictionary instead.
            PutCode(s, out, packets_, prefix);
            if (s.nextCode < CodeLimit) {
                code[string] = uint16_t(s.nextCode);
                strings[count++] = string;
                ++s.nextCode;
                if (!keyZeroCame) [[likely]] {
                    if (string == 0) {
                        keyZeroCame = true;
                        followLayout = slotZeroTaken;
                        runsFollowingLayout_ += followLayout;
                    } else {
                        slotZeroTaken |= ((c << 4) ^ prefix) == 0;
                    }
                }
                if (followLayout && (keyZeroHeld || string == 0)) [[unlikely]] {
                    if (layout_.PlaceUpTo(strings, count)) code[0] = 0;
                    keyZeroHeld = code[0] != 0;
                }
            } else {
                stringCount_ = count;
                ResetDictionary();
                count = 0;
                slotZeroTaken = keyZeroCame = followLayout = keyZeroHeld = false;
                s.nextCode = s.clearCode + 2;
                s.clearFlag = true;
                PutCode(s, out, packets_, s.clearCode);
            }
            prefix = c;
        }
    }
    stringCount_ = count;
    s_ = s;
    packets_.SetCursor(out);
    OutputCode(prefix);
    return CloseWith(close);
}

}  // namespace mLZWEncoder
