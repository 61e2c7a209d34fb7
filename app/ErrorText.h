#pragma once
// The one place where the core's errors become text for people: the command line's one-line
// messages and the window's message details are both built here. A file name goes into a message
// by one multi-argument arg() or by concatenation, never into an arg() chain, so that a '%1' in a
// name stays as it is.

#include <QString>

#include "io/Status.h"

namespace ErrorText {

// The reason alone ("file is truncated"); "unknown error" for a failure without a message.
QString Reason(const Status& status);

// "cannot read photo.jpg: file is truncated", "cannot write out.gif: No space left on device".
QString CannotRead(const QString& path, const Status& status);
QString CannotWrite(const QString& path, const Status& status);
// The same with a reason the front end found itself ("not a bitmap picture", the system's reason
// a folder cannot take a file).
QString CannotRead(const QString& path, const QString& reason);
QString CannotWrite(const QString& path, const QString& reason);

// "refined+blue-noise failed: out of memory": one part of a run (a compared way) failed.
QString Failed(const QString& what, const Status& status);

// Standard input and output, which have no name: "cannot read standard input[: reason]",
// "cannot write to standard output".
QString CannotReadStandardInput();
QString CannotReadStandardInput(const Status& status);
QString CannotWriteStandardOutput();

// The window cannot be opened: "cannot open the window: <why>".
QString CannotOpenWindow(const QString& why);

// The window's library, which reads the formats without a reader of our own, did not load.
QString CannotLoadReaders(const QString& why);

}  // namespace ErrorText
