#pragma once
// Whole-file reads and writes for tests that compare what a save left on disk.

#include <QByteArray>
#include <QString>

namespace FileBytes {

// The file's bytes; empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// Replaces the file with the bytes; a failure fails the calling test.
void WriteAll(const QString& path, const QByteArray& bytes);

}  // namespace FileBytes
