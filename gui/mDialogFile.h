#pragma once
// The open and save file dialogs in one call: returns the chosen file's full path, or an empty
// string when the user cancelled.

#include <QString>
#include <QStringList>
#include <functional>

class QFileDialog;
class QWidget;

namespace mDialogFile {

// Shows a modal dialog owned by `hWndOwner`. `Filter` holds description and pattern-list pairs,
// every part separated from the next by "|" ("Supported files|*.bmp;*.jpg;*.gif");
// `FilterIndex` selects a pair, 1 for the first. `InitialFile` (may be empty) is shown when the
// dialog opens and its folder is where it starts. The open dialog accepts only existing files;
// the save dialog asks before replacing a file.
// When `ChosenFilter` is given, it receives the index (from 1) of the filter selected when the
// user accepted, and a save dialog gives a name typed without an extension the selected
// filter's first one before it checks the name, so that the replace-this-file question is
// asked of the name that will be written.
QString ShowFileDialog(QWidget* hWndOwner, const QString& InitialFile, const QString& Filter,
                       int FilterIndex, const QString& Title, bool OpenDialog,
                       int* ChosenFilter = nullptr);

// The part of `text` before its first NUL character; all of it when it has none.
QString TrimAtNull(const QString& text);

// The "|"-separated pairs as the dialog's name filters ("Supported files (*.bmp *.jpg *.gif)").
// A trailing description without patterns is dropped.
QStringList ToNameFilters(const QString& Filter);

// Replaces the dialog's own event loop, for tests: called with the dialog fully set up, returns
// the dialog's result (QDialog::Accepted or Rejected). An empty hook shows the dialog.
void SetAnswerHook(std::function<int(QFileDialog&)> hook);

// The save dialog of several formats, one a filter pair ("PNG|*.png"): like ShowFileDialog,
// and *ChosenFilter receives the index (from 1) of the filter selected when the user accepted.
// A name typed without an extension gets the selected filter's first one before the dialog
// checks it, so the replace-this-file question is asked of the name that will be written.
QString ShowSaveDialog(QWidget* hWndOwner, const QString& InitialFile, const QString& Filter,
                       int FilterIndex, const QString& Title, int* ChosenFilter);

}  // namespace mDialogFile
