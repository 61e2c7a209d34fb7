/*
 * Builds one shell command from separately quoted words, runs it through popen, drains its
 * standard output to the end before pclose collects the status, and reads standard error back from
 * a temporary file.
 */
#include "app/ProgramRun.h"

#include <sys/wait.h>

#include <QByteArray>
#include <QFile>
#include <cstdio>

#include "support/FileBytes.h"

QString Quote(const QString& s) {
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

CliRun RunCli(const QStringList& args, const QString& scratch, const QString& env) {
    const QString errPath = scratch + "/stderr.txt";
    // `env` goes in unquoted, so the shell splits it into separate settings; the program path and
    // arguments are quoted.
    QString cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + env + ' ' +
                  Quote(QStringLiteral(PALETTELAB_BINARY));
    for (const QString& a : args) cmd += ' ' + Quote(a);
    cmd += " 2>" + Quote(errPath);
    CliRun r;
    std::FILE* p = popen(cmd.toLocal8Bit().constData(), "r");
    if (!p) return r;
    QByteArray out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, qsizetype(n));
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = QString::fromLocal8Bit(out);
    r.err = QString::fromLocal8Bit(FileBytes::ReadAll(errPath));
    QFile::remove(errPath);
    return r;
}
