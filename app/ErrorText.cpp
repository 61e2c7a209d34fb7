/*
 * Builds one-line messages by putting a fixed prefix, and the path where there is one, before the
 * reason for the failure.
 */
#include "app/ErrorText.h"

namespace ErrorText {

QString Reason(const Status& status) {
    if (status.ok()) return {};
    if (status.message().empty()) return QStringLiteral("unknown error");
    return QString::fromStdString(status.message());
}

QString CannotRead(const QString& path, const Status& status) {
    // Both places are filled in one pass, so a path containing "%2" stays as it is.
    return QStringLiteral("cannot read %1: %2").arg(path, Reason(status));
}

QString CannotWrite(const QString& path, const Status& status) {
    return QStringLiteral("cannot write %1: %2").arg(path, Reason(status));
}

QString CannotLoadReaders(const QString& why) {
    return QStringLiteral("cannot load the library that reads this format: ") + why;
}

}  // namespace ErrorText
