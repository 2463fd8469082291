// The program itself ended by a logout or a kill: it saves its settings as on closing its
// window, and a save that fails is told on standard error without waiting for anybody.
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/Cp1250.h"
#include "base/Settings.h"
#include "tests/support/SimProcess.h"

namespace fs = std::filesystem;

namespace {

// Whether the process has a handler for sig (its SigCgt mask in /proc).
bool Catches(qint64 pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (sig - 1)) & 1u;
    }
    return false;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class TestShutdown : public QObject {
    Q_OBJECT
private slots:
    void signalSavesAsClosingDoes_data() {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM, read-only file") << int(SIGTERM) << true;
    }
    void signalSavesAsClosingDoes() {
        QFETCH(int, sig);
        QFETCH(bool, readOnly);
        // A copy of the program in a folder of its own keeps its settings beside it.
        TempDir dir;
        const std::string program = dir.File("w_velta");
        fs::copy_file(W_VELTA_PROGRAM, program);
        const std::string ini = dir.File("W_velta.ini");
        std::ofstream(ini, std::ios::binary)
            << Utf8ToCp1250("[Připojení]\r\nRozhraní=RB-330\r\nAdresa=17\r\n");
        if (readOnly) fs::permissions(ini, fs::perms::owner_read);
        const std::string before = Bytes(ini);

        QProcess w;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        w.setProcessEnvironment(env);
        w.start(QString::fromStdString(program), {});
        QVERIFY(w.waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        while (!Catches(w.processId(), sig) && w.state() == QProcess::Running &&
               waited.elapsed() < 20000)
            QTest::qWait(10);
        QVERIFY2(Catches(w.processId(), sig), "the program never took the signal over");
        QCOMPARE(::kill(static_cast<pid_t>(w.processId()), sig), 0);
        QVERIFY2(w.waitForFinished(30000), "the program did not end on the signal");
        QCOMPARE(w.exitStatus(), QProcess::NormalExit);
        QCOMPARE(w.exitCode(), 0);

        const std::string after = Bytes(ini);
        TData loaded;
        QVERIFY(LoadSettings(loaded, ini));
        QCOMPARE(int(loaded.ModuleAddress), 17);
        const QString err = QString::fromUtf8(w.readAllStandardError());
        if (readOnly) {
            QCOMPARE(after, before);
            QVERIFY2(
                err.contains(QStringLiteral("w_velta: Nastavení nebylo uloženo. Nelze "
                                            "zapsat soubor nastavení ") +
                             QString::fromStdString(ini) + QStringLiteral(": chybí oprávnění")),
                qPrintable(err));
        } else {
            // Closing writes the keys the file lacked.
            QCOMPARE(ini::ReadValue(after, "Připojení", "Rychlost").value_or("none"),
                     std::string("9600"));
            QVERIFY2(!err.contains(QStringLiteral("uloženo")), qPrintable(err));
        }
    }
};

QTEST_GUILESS_MAIN(TestShutdown)
#include "tst_Shutdown.moc"
