#pragma once
// Runs the built program the way a script does and keeps what it said.

#include <QString>
#include <QStringList>

struct CliRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    QString out, err;
};

// A shell word for `s`, in single quotes.
QString Quote(const QString& s);

// Runs the program with no display at all: neither DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM
// reach it. `env` adds VAR=value settings; standard error goes through a file in `scratch`.
CliRun RunCli(const QStringList& args, const QString& scratch, const QString& env = {});
