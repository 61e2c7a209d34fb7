/*
 * Builds a Qt file dialog from a "|"-separated filter string, runs it modally and returns one
 * path, or an empty string when it is not accepted. The filter is selected before the default
 * suffix is set, because the suffix is read from the selected filter. A file-wide hook, when set,
 * answers in place of the running dialog. Filter positions count from 1 both going in and coming
 * out.
 */
#include "gui/mDialogFile.h"

#include <QFileDialog>
#include <QFileInfo>

namespace mDialogFile {
namespace {
std::function<int(QFileDialog&)> g_answerHook;
}

// The hook stays in force for later dialogs until replaced; an empty function brings back the real
// one.
void SetAnswerHook(std::function<int(QFileDialog&)> hook) {
    g_answerHook = std::move(hook);
}

QString TrimAtNull(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

// "8-bpp DIB|*.bmp;*.dib|GIF|*.gif" gives "8-bpp DIB (*.bmp *.dib)" and "GIF (*.gif)". A last
// caption without patterns is dropped, so an empty string gives no filters.
QStringList ToNameFilters(const QString& Filter) {
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // The dialog reads the patterns from the last parenthesised group, blank-separated.
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

namespace {

// "*.png" of "PNG (*.png *.PNG)": "png"; empty when the first pattern names no extension.
QString FirstSuffix(const QString& nameFilter) {
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    const QString first =
        nameFilter.mid(open + 1).section(QLatin1Char(')'), 0, 0).section(QLatin1Char(' '), 0, 0);
    // The search for a second star starts at position 1, so "*.*" yields no suffix.
    return first.startsWith(QLatin1String("*.")) && first.indexOf(QLatin1Char('*'), 1) < 0
               ? first.mid(2)
               : QString();
}

}  // namespace

QString ShowFileDialog(QWidget* hWndOwner, const QString& InitialFile, const QString& Filter,
                       int FilterIndex, const QString& Title, bool OpenDialog, int* ChosenFilter) {
    QFileDialog dialog(hWndOwner, Title);
    // Qt's own dialog behaves the same on every desktop: filters, the initial file and the
    // existing-file check as asked here.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (OpenDialog) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    }
    const QStringList filters = ToNameFilters(Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // A position out of range selects the first filter: with three filters, 0 and 4 both give
        // index 0.
        const int index = FilterIndex >= 1 && FilterIndex <= filters.size() ? FilterIndex - 1 : 0;
        dialog.selectNameFilter(filters[index]);
    }
    const QString initial = TrimAtNull(InitialFile);
    if (!initial.isEmpty()) {
        const QFileInfo info(initial);
        // A bare name has the path "." and leaves the dialog's folder alone, while "./a.bmp" sets
        // it.
        if (info.path() != QLatin1String(".") || initial.contains(QLatin1Char('/')))
            dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }

    if (ChosenFilter && !OpenDialog) {
        // The dialog adds the default suffix to a name without one; it follows the filter.
        dialog.setDefaultSuffix(FirstSuffix(dialog.selectedNameFilter()));
        // Keeps the suffix in step when the user switches filters before accepting.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString& f) { dialog.setDefaultSuffix(FirstSuffix(f)); });
    }

    const int result = g_answerHook ? g_answerHook(dialog) : dialog.exec();
    // A hook must return QDialog::Accepted for its choice to count; otherwise ChosenFilter keeps
    // the caller's value.
    if (result != QDialog::Accepted) return {};
    if (ChosenFilter) *ChosenFilter = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : TrimAtNull(chosen.first());
}

}  // namespace mDialogFile
