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
#include <QTest>
#include <QWidget>
#include <stdlib.h>

#include <string>
#include <vector>

#include "connection/Pripojeni.h"
#include "link/RBxxx.h"
#include "shell/Dekl.h"
#include "shell/FormKit.h"
#include "tests/support/SimProcess.h"

// QTEST_MAIN with the program's own font, so that renderings look as the program does.
#define VELTA_UI_TEST_MAIN(TestClass)                   \
    int main(int argc, char** argv) {                   \
        QApplication app(argc, argv);                   \
        ApplyProgramFont();                             \
        TestClass test;                                 \
        return QTest::qExec(&test, argc, argv);         \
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

// Saves a picture of the window as <build>/screenshots/<name>.png.
inline void Render(QWidget* window, const QString& name) {
    QDir().mkpath(QStringLiteral(VELTA_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(VELTA_SCREENSHOT_DIR) + "/" + name + ".png");
}

// A simulated module on a pseudo-terminal published as COM1.
class SimOnCom1 {
public:
    bool Start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--pty", dir_.File("COM1")};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!sim_.Start(VeltaBinDir() + "/velta-sim", args, &error_)) return false;
        setenv("VELTA_COM1", sim_.PtyLink().c_str(), 1);
        return true;
    }
    // Connects data through the real driver library with the default entries.
    bool Connect(TData& data) {
        ConnectionEntries e{"1", "1", "", "", 4, itCom, 0, 0};
        struct : StatusSink {
            void Status(const std::string&) override {}
        } sink;
        ConnectModule(data, e, sink);
        return data.Connected;
    }
    static void Disconnect(TData& data) {
        if (!data.Connected) return;
        uint32_t handle = data.LinkHandle;
        DrvDone(data.InterfaceType, handle);
        data.Connected = false;
        data.LinkHandle = 0;
    }
    std::string Command(const std::string& line) { return sim_.Command(line); }
    int Count() { return std::stoi(sim_.Command("count").substr(3)); }
    const std::string& Error() const { return error_; }
    ~SimOnCom1() {
        sim_.Stop();
        unsetenv("VELTA_COM1");
    }

private:
    TempDir dir_;
    SimProcess sim_;
    std::string error_;
};
