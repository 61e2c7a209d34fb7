// The file dialog the window's Load command opens: the "|" filter pairs, the preselected pair,
// the initial file, open and save behaviours, and the plain path that comes back.

#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "gui/mDialogFile.h"

namespace {
// Answers the next modal dialog from inside its own event loop.
void WhenModal(std::function<void(QFileDialog&)> act) {
    // The zero timer is queued before any dialog exists and fires once a nested event loop runs,
    // when the dialog is already the active modal widget. WhenModal must therefore come before the
    // ShowFileDialog call, which blocks until act closes the dialog.
    QTimer::singleShot(0, [act] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(d);
        act(*d);
    });
}
}  // namespace

class tst_fMainFileDialog : public QObject {
    Q_OBJECT

  private slots:
    // Runs after each test function and data row. The hook in openRequest refers to that
    // function's locals, so it must not outlive it, and the last two tests need a real dialog
    // instead of an answer from a hook.
    void cleanup() { mDialogFile::SetAnswerHook({}); }

    void nameFilters_data();
    void nameFilters();
    void trimAtNull_data();
    void trimAtNull();
    void openRequest();
    void saveRequest();
    void cancelGivesEmpty();
    void realDialogReturnsExistingFileOnly();

  private:
    // One directory serves all the tests, so a file made by one is still there for the next;
    // missing.gif must never be created in it.
    QTemporaryDir dir_;
};

void tst_fMainFileDialog::nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one pair") << "Supported files|*.bmp;*.jpg;*.gif"
                              << QStringList{"Supported files (*.bmp *.jpg *.gif)"};
    QTest::newRow("two pairs") << "Bitmaps|*.bmp|All files|*.*"
                               << QStringList{"Bitmaps (*.bmp)", "All files (*.*)"};
    // Three fields make one full pair and a leftover; the leftover has no patterns and is dropped.
    QTest::newRow("description without patterns")
        << "Bitmaps|*.bmp|Orphan" << QStringList{"Bitmaps (*.bmp)"};
    QTest::newRow("empty") << "" << QStringList{};
}

void tst_fMainFileDialog::nameFilters() {
    QFETCH(QString, filter);
    QTEST(mDialogFile::ToNameFilters(filter), "expected");
}

void tst_fMainFileDialog::trimAtNull_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no NUL") << "/p/a.jpg"
                            << "/p/a.jpg";
    // QString compares its full length, NULs included: untrimmed, this text has 13 characters
    // against the 8 expected.
    QTest::newRow("padded") << QString("/p/a.jpg") + QString(5, QChar(0)) << "/p/a.jpg";
    QTest::newRow("NUL first") << QString(QChar(0)) + "x"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_fMainFileDialog::trimAtNull() {
    QFETCH(QString, text);
    QTEST(mDialogFile::TrimAtNull(text), "expected");
}

void tst_fMainFileDialog::openRequest() {
    QWidget owner;
    const QString initial = dir_.filePath("photo.jpg");
    bool asked = false;
    mDialogFile::SetAnswerHook([&](QFileDialog& d) {
        asked = true;
        // QCOMPARE leaves its function with a plain return, which a lambda returning int can't
        // hold, so the checks sit in a void lambda called on the spot. After a failed check the
        // outer lambda still selects the file and answers.
        [&] {
            QCOMPARE(d.parentWidget(), &owner);
            QCOMPARE(d.windowTitle(), QString("Load"));
            QCOMPARE(d.acceptMode(), QFileDialog::AcceptOpen);
            QCOMPARE(d.fileMode(), QFileDialog::ExistingFile);
            QCOMPARE(d.nameFilters(),
                     (QStringList{"Bitmaps (*.bmp)", "Supported files (*.bmp *.jpg *.gif)"}));
            // The index 2 passed below counts from 1, so it picks the second pair.
            QCOMPARE(d.selectedNameFilter(), QString("Supported files (*.bmp *.jpg *.gif)"));
            QCOMPARE(d.directory().absolutePath(), QDir(dir_.path()).absolutePath());
        }();
        d.selectFile(initial);
        return int(QDialog::Accepted);
    });
    const QString got = mDialogFile::ShowFileDialog(
        &owner, initial, "Bitmaps|*.bmp|Supported files|*.bmp;*.jpg;*.gif", 2, "Load", true);
    // Without this, a hook that was never called would skip its comparisons unnoticed.
    QVERIFY(asked);
    QCOMPARE(got, initial);
}

void tst_fMainFileDialog::saveRequest() {
    mDialogFile::SetAnswerHook([](QFileDialog& d) {
        [&] {
            QCOMPARE(d.acceptMode(), QFileDialog::AcceptSave);
            QVERIFY(!d.testOption(QFileDialog::DontConfirmOverwrite));
            QCOMPARE(d.selectedNameFilter(), QString("Bitmaps (*.bmp)"));  // index out of range
        }();
        return int(QDialog::Rejected);
    });
    QCOMPARE(mDialogFile::ShowFileDialog(nullptr, "", "Bitmaps|*.bmp", 7, "Save", false),
             QString());
}

void tst_fMainFileDialog::cancelGivesEmpty() {
    // An initial path is given below, so the empty result shows that cancelling doesn't hand that
    // path back.
    WhenModal([](QFileDialog& d) { d.reject(); });
    QCOMPARE(mDialogFile::ShowFileDialog(nullptr, dir_.filePath("x.bmp"), "Bitmaps|*.bmp", 1,
                                         "Load", true),
             QString());
}

void tst_fMainFileDialog::realDialogReturnsExistingFileOnly() {
    const QString existing = dir_.filePath("a.gif");
    QFile f(existing);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    WhenModal([&](QFileDialog& d) {
        d.selectFile(existing);
        // accept() is protected in QFileDialog but public and virtual in QDialog, so the cast
        // gives access while the override still runs.
        static_cast<QDialog&>(d).accept();  // the dialog's own check runs
    });
    QCOMPARE(mDialogFile::ShowFileDialog(nullptr, "", "Supported files|*.bmp;*.jpg;*.gif", 1,
                                         "Load", true),
             existing);

    // A name that does not exist is refused with a note, and the dialog stays open.
    bool stillOpen = false, noted = false;
    WhenModal([&](QFileDialog& d) {
        // The note runs its own event loop inside accept(), so the timer that closes it must be
        // queued first, or accept() would not return.
        QTimer::singleShot(0, [&] {
            QWidget* note = QApplication::activeModalWidget();
            noted = note && note != &d;
            if (noted) note->close();
        });
        d.selectFile(dir_.filePath("missing.gif"));
        static_cast<QDialog&>(d).accept();
        // Read before reject(), which hides the dialog.
        stillOpen = d.isVisible();
        d.reject();
    });
    QCOMPARE(mDialogFile::ShowFileDialog(nullptr, "", "Supported files|*.bmp;*.jpg;*.gif", 1,
                                         "Load", true),
             QString());
    QVERIFY(noted);
    QVERIFY(stillOpen);
}

QTEST_MAIN(tst_fMainFileDialog)
#include "tst_fMainFileDialog.moc"
