#include "imaging/StdPicture.h"
// The picture object is small enough to live in its header; this source keeps the one-header,
// one-source layout of the tree.
