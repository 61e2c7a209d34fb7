#pragma once
// Writes a 32-bpp picture as a true-colour PNG (8 bits per channel, no alpha), for the pictures
// that are shown as they are rather than reduced: the original beside its reductions in a
// comparison page. Small pictures are its use; the rows go through libpng and zlib as they are.

#include "imaging/FileOutput.h"
#include "imaging/PixelView.h"
#include "imaging/Status.h"

// The PNG of the picture's blue, green, red bytes (the fourth byte is left out) into the sink.
// Refuses an empty view (writing nothing); a failing sink stops the encoder.
Status EncodeRgbPNG(ByteSink& sink, const PixelView32& picture);
