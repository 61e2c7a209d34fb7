#pragma once
// The one place where the core's errors become text for people: the command line's one-line
// messages and the window's message details are both built here.

#include <QString>

#include "io/Status.h"

namespace ErrorText {

// The reason alone ("file is truncated"); "unknown error" for a failure without a message.
QString Reason(const Status& status);

// "cannot read photo.jpg: file is truncated", "cannot write out.gif: No space left on device".
QString CannotRead(const QString& path, const Status& status);
QString CannotWrite(const QString& path, const Status& status);

// The window's library, which reads the formats without a reader of our own, did not load.
QString CannotLoadReaders(const QString& why);

}  // namespace ErrorText
