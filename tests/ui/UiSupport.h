// Shared pieces of the window tests: a simulated module on COM1, controls found by their
// names, and renderings of windows into the build folder.
#pragma once

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/Hlavni.h"
#include "tests/support/SimOnCom1.h"
#include "ui/FormKit.h"

// QTEST_MAIN with the program's own font and language, so that renderings look as the
// program does.
#define VELTA_UI_TEST_MAIN(TestClass)           \
    int main(int argc, char** argv) {           \
        QApplication app(argc, argv);           \
        ApplyProgramFont();                     \
        ApplyProgramLanguage();                 \
        ApplyToolTipWrapping();                 \
        TestClass test;                         \
        return QTest::qExec(&test, argc, argv); \
    }

template <typename T>
T* Child(QObject* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromUtf8(name));
    if (!child) qWarning("no control %s", name);
    return child;
}

inline QString Text(QObject* parent, const char* name) {
    if (auto* l = parent->findChild<QLabel*>(QString::fromUtf8(name))) return l->text();
    if (auto* e = parent->findChild<QLineEdit*>(QString::fromUtf8(name))) return e->text();
    if (auto* c = parent->findChild<QComboBox*>(QString::fromUtf8(name))) return c->currentText();
    return QStringLiteral("<no control>");
}

inline void Click(QObject* parent, const char* name) {
    QTest::mouseClick(Child<QPushButton>(parent, name), Qt::LeftButton);
}

// Runs action, which starts a request sequence of the dialog, and waits for its end.
inline bool AndWait(SessionDialog* dialog, const std::function<void()>& action, int ms = 10000) {
    QSignalSpy spy(dialog, &SessionDialog::sequenceFinished);
    action();
    return spy.wait(ms);
}

// Clicks a button whose handler starts a sequence, and waits for its end.
inline bool ClickAndWait(SessionDialog* dialog, const char* name, int ms = 10000) {
    return AndWait(
        dialog, [&] { Click(dialog, name); }, ms);
}

// Triggers a menu item of the main window and gives the title of the dialog it opened, with
// " unnamed:Class" for each control of it without a name (tests find controls by name); the
// dialog is closed at once.
inline QString OpenedByMenu(TForm1& main, const char* item) {
    QString opened;
    const auto connection =
        QObject::connect(&main, &TForm1::dialogOpened, &main, [&opened](QDialog* dialog) {
            opened = dialog->windowTitle();
            for (QWidget* w : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (w->objectName().isEmpty() && !w->inherits("QStatusBar"))
                    opened += QStringLiteral(" unnamed:") + w->metaObject()->className();
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        });
    if (auto* action = Child<QAction>(&main, item)) action->trigger();
    QObject::disconnect(connection);
    return opened;
}

// Saves a picture of the window as <build>/screenshots/<name>.png.
inline void Render(QWidget* window, const QString& name) {
    QDir().mkpath(QStringLiteral(VELTA_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(VELTA_SCREENSHOT_DIR) + "/" + name + ".png");
}

// What most dialog tests arrange: a simulated module on COM1, a TData connected to it, and the
// dialog over both, shown. The dialog goes first, then the link is closed.
template <typename Dialog>
class DialogOnModule {
public:
    ~DialogOnModule() {
        dialog_.reset();
        sim.Disconnect(data);
    }
    // Starts the simulator with extra arguments and connects; false (with sim.Error()).
    bool Start(const std::vector<std::string>& simArgs = {}) {
        return sim.Start(simArgs) && sim.Connect(data);
    }
    // Makes and shows the dialog; after Start and whatever the test sets up in the module.
    Dialog& Open() {
        dialog_ = std::make_unique<Dialog>();
        dialog_->SetSession(&sim.Session());
        dialog_->SetData(&data);
        dialog_->show();
        return *dialog_;
    }

    SimOnCom1 sim;
    TData data;

private:
    std::unique_ptr<Dialog> dialog_;
};
