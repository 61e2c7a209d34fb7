/*
 * Reads and writes whole files as raw bytes, without text-mode line-end translation.
 */
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QFile>

namespace FileBytes {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because the ASSERT macros leave the function with a plain return.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

}  // namespace FileBytes
