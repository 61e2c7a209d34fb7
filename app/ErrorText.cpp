#include "app/ErrorText.h"

namespace ErrorText {

QString Reason(const Status& status) {
    if (status.ok()) return {};
    if (status.message().empty()) return QStringLiteral("unknown error");
    return QString::fromStdString(status.message());
}

QString CannotRead(const QString& path, const Status& status) {
    return CannotRead(path, Reason(status));
}

QString CannotWrite(const QString& path, const Status& status) {
    return CannotWrite(path, Reason(status));
}

QString CannotRead(const QString& path, const QString& reason) {
    return QStringLiteral("cannot read %1: %2").arg(path, reason);
}

QString CannotWrite(const QString& path, const QString& reason) {
    return QStringLiteral("cannot write %1: %2").arg(path, reason);
}

QString Failed(const QString& what, const Status& status) {
    return QStringLiteral("%1 failed: %2").arg(what, Reason(status));
}

QString CannotReadStandardInput() {
    return QStringLiteral("cannot read standard input");
}

QString CannotReadStandardInput(const Status& status) {
    return CannotReadStandardInput() + QStringLiteral(": ") + Reason(status);
}

QString CannotWriteStandardOutput() {
    return QStringLiteral("cannot write to standard output");
}

QString CannotOpenWindow(const QString& why) {
    return QStringLiteral("cannot open the window: ") + why;
}

QString CannotLoadReaders(const QString& why) {
    return QStringLiteral("cannot load the library that reads this format: ") + why;
}

}  // namespace ErrorText
