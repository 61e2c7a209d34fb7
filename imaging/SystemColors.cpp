/*
 * Keeps one process-wide table of desktop colours and resolves stored colour values against it.
 * SetSystemColor replaces entries and Translate reads them at the moment of the call, so a colour
 * translated earlier does not follow a later change.
 */
#include "imaging/SystemColors.h"

namespace SystemColors {
namespace {
// Until the host reports its desktop, the classic light-grey desktop stands in.
ColorRef g_table[kCount] = {
    MakeColorRef(192, 192, 192), MakeColorRef(0, 128, 128),   MakeColorRef(0, 0, 128),
    MakeColorRef(128, 128, 128), MakeColorRef(192, 192, 192), MakeColorRef(255, 255, 255),
    MakeColorRef(0, 0, 0),       MakeColorRef(0, 0, 0),       MakeColorRef(0, 0, 0),
    MakeColorRef(255, 255, 255), MakeColorRef(192, 192, 192), MakeColorRef(192, 192, 192),
    MakeColorRef(128, 128, 128), MakeColorRef(0, 0, 128),     MakeColorRef(255, 255, 255),
    MakeColorRef(192, 192, 192), MakeColorRef(128, 128, 128), MakeColorRef(128, 128, 128),
    MakeColorRef(0, 0, 0),       MakeColorRef(192, 192, 192), MakeColorRef(255, 255, 255),
    MakeColorRef(0, 0, 0),       MakeColorRef(223, 223, 223), MakeColorRef(0, 0, 0),
    MakeColorRef(255, 255, 225), MakeColorRef(180, 180, 180), MakeColorRef(0, 0, 255),
    MakeColorRef(16, 132, 208),  MakeColorRef(181, 181, 181), MakeColorRef(51, 153, 255),
    MakeColorRef(240, 240, 240),
};
}  // namespace

void SetSystemColor(int index, ColorRef color) {
    // The mask keeps table entries in the same form as translated plain values, with a zero top
    // byte.
    if (index >= 0 && index < kCount) g_table[index] = color & 0xFFFFFFu;
}

ColorRef Translate(OleColor color) {
    if (color & kSystemColorFlag) {
        // Bits 8 to 30 are ignored: 0x8000000C reads entry 12, which starts as grey 0x808080.
        const uint32_t index = color & 0xFFu;
        return index < uint32_t(kCount) ? g_table[index] : 0;
    }
    return color & 0xFFFFFFu;
}

}  // namespace SystemColors
