#include "imaging/cOctree.h"

void cOctree::Build(const PixelView32&, int32_t, int32_t, float, float, float) {}

int32_t cOctree::WritePalette(std::array<RgbQuad, 256>&) const { return 0; }
