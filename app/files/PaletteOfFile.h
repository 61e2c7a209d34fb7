#pragma once
// Reading a palette from a file, for every front end: the command line, the compare run and the
// Compare window's worker threads alike. It touches nothing process-wide (the command line
// quiets the decoders' complaints around its own calls).

#include <QString>
#include <vector>

#include "imaging/Bitmap.h"
#include "io/Status.h"

// The palette of a file: a GIMP palette (.gpl) or the colours of a picture of at most 256 of
// them, in order of first appearance.
Result<std::vector<RgbQuad>> PaletteOfFile(const QString& path);

// The palette of a file with its alpha: a picture with transparency (a palette PNG with tRNS, an
// RGBA picture) gives its distinct colours with straight alpha in the fourth byte, every fully
// clear pixel one colour (0,0,0,0), at most 256 of them. Empty when the file has no transparency,
// a .gpl file never has: PaletteOfFile's colours are then the whole palette.
Result<std::vector<RgbQuad>> AlphaPaletteOfFile(const QString& path);
