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
