#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QPointer>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>

#include "UiSupport.h"
#include "base/Files.h"
#include "connection/BusScan.h"
#include "link/ConfigMap.h"
#include "link/RBxxx.h"
#include "live/TrafficForm.h"
#include "shell/Hlavni.h"

namespace {

const ModuleCommand kReadStatus{cmdReadStatus, 0, {}};
const ModuleCommand kReadSpeed{cmdReadConfig, 0, {0, cfgSpeedCode, cfgSpeedCode, 0, 0}};

// Runs n exchanges on the session's worker, as a dialog's sequence would.
void Exchanges(ModuleSession& session, const ModuleCommand& command, int n) {
    session.Post([&session, command, n] {
        for (int i = 0; i < n; ++i) session.Exchange(command);
    });
}

QString Cell(TFormProvoz& w, int row, int column) {
    return w.Model()->index(row, column).data().toString();
}

// Logs without asking for the file.
class MonitorWithLog : public TFormProvoz {
public:
    using TFormProvoz::TFormProvoz;
    QString file;

protected:
    QString ChooseLogFile() override { return file; }
};

}  // namespace

class TestTraffic : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY2(sim_.Start(), sim_.Error().c_str());
        data_ = TData{};
        QVERIFY(sim_.Connect(data_));
    }
    void cleanup() { sim_.Disconnect(data_); }

    // A real sequence against the simulator shows as it happens, decoded, failures marked.
    void showsExchangesAsTheyHappen() {
        TFormProvoz w(sim_.Session());
        w.show();
        sim_.Command("status 114 0 0 0");
        Exchanges(sim_.Session(), kReadSpeed, 1);
        Exchanges(sim_.Session(), kReadStatus, 1);
        QTRY_COMPARE(w.Model()->rowCount(), 2);
        QCOMPARE(Cell(w, 0, 4), QStringLiteral("čtení konfigurace 62 (rychlost) → 4 (9600 Bd)"));
        QCOMPARE(Cell(w, 0, 2), QStringLiteral("01 66 00 00 3E 3E 00 00"));
        QCOMPARE(Cell(w, 1, 4),
                 QStringLiteral("čtení stavového registru → 72 00 00 00: FN, PWR, RST, ERR24"));
        QCOMPARE(Cell(w, 1, 5), QStringLiteral("v pořádku"));

        sim_.Command("fault drop-all");
        Exchanges(sim_.Session(), kReadStatus, 1);
        QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 3, 5000);
        QVERIFY(Cell(w, 2, 5).startsWith(QStringLiteral("✗ chyba ")));
        // Neither the failure's text nor the duration is cut.
        const QFontMetrics metrics(w.TableProvoz->font());
        for (int column : {5, 6})
            for (int row = 0; row < 3; ++row)
                QVERIFY2(metrics.horizontalAdvance(Cell(w, row, column)) <
                             w.TableProvoz->columnWidth(column),
                         qPrintable(Cell(w, row, column)));
        QVERIFY(w.Model()->index(2, 0).data(Qt::ForegroundRole).isValid());
        QCOMPARE(Text(&w, "LabelPocet"), QStringLiteral("Výměn: 3, z toho chyb: 1"));
        Render(&w, QStringLiteral("traffic-monitor"));
    }

    // The converter's delay the link goes by shows under the exchanges, and not while the
    // monitor listens on another device.
    void showsTheConvertersDelayUnderTheExchanges() {
        sim_.Disconnect(data_);
        data_.PortLatencies[PortDeviceKey(data_)] = 7;
        QVERIFY(sim_.Connect(data_));
        TFormProvoz w(sim_.Session());
        w.show();
        QCOMPARE(Text(&w, "LabelZdroj"), QString());
        Exchanges(sim_.Session(), kReadStatus, 1);
        QTRY_COMPARE(Text(&w, "LabelZdroj"), QStringLiteral("Zpoždění převodníku: 7 ms (zadáno)"));
        w.ComboZdroj->setCurrentIndex(1);
        QVERIFY(!Text(&w, "LabelZdroj").contains(QStringLiteral("Zpoždění")));
        w.ComboZdroj->setCurrentIndex(0);
        QCOMPARE(Text(&w, "LabelZdroj"), QStringLiteral("Zpoždění převodníku: 7 ms (zadáno)"));
    }

    // Listening on the simulator's tap (as on a line another master drives): the exchanges
    // heard are shown with the device's name, counted per address, and written to the log as
    // they come; nothing is sent on the device.
    void listensOnALineWithStatisticsAndALog() {
        sim_.Disconnect(data_);
        const std::string tap = sim_.Dir().File("tap");
        QVERIFY2(sim_.Start({"--tap", tap, "--wire-timing"}), sim_.Error().c_str());
        QVERIFY(sim_.Connect(data_));
        MonitorWithLog w(sim_.Session());
        w.file = QString::fromStdString(sim_.Dir().File("noc.csv"));
        w.show();
        w.ComboZdroj->setCurrentIndex(1);
        QVERIFY(w.EditZarizeni->isVisible());
        w.EditZarizeni->setText(QString::fromStdString(tap));
        w.ButtonPoslech->click();
        QVERIFY2(w.Listening(), qPrintable(Text(&w, "LabelZdroj")));
        QVERIFY(!w.ComboZdroj->isEnabled());
        w.CheckZaznam->click();
        QVERIFY2(!w.LogPath().empty(), qPrintable(Text(&w, "LabelZdroj")));

        Exchanges(sim_.Session(), kReadStatus, 2);
        QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 2, 5000);
        QVERIFY(Cell(w, 0, 1).startsWith(QString::fromStdString(tap) + ", adresa 1"));
        QVERIFY(Cell(w, 1, 4).startsWith(QStringLiteral("čtení stavového registru")));
        QTRY_COMPARE(w.TableStatistika->rowCount(), 1);
        QCOMPARE(w.TableStatistika->item(0, 0)->text(), QStringLiteral("1"));
        QTRY_COMPARE(w.TableStatistika->item(0, 2)->text(), QStringLiteral("2"));
        Render(&w, QStringLiteral("traffic-monitor-listening"));

        QFile log(QString::fromStdString(w.LogPath()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        QCOMPARE(logged.count(QLatin1Char('\n')), 3);  // the header and two rows
        QVERIFY(logged.contains(QStringLiteral("čtení stavového registru")));

        // An address nobody answers at has no reply time; every column shows whole.
        sim_.Session().Post([&session = sim_.Session()] {
            session.Exchange(9, ModuleCommand{cmdReadStatus, 0, {}});
        });
        QTRY_COMPARE_WITH_TIMEOUT(w.TableStatistika->rowCount(), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.TableStatistika->item(1, 3)->text(), QStringLiteral("1"), 5000);
        QCOMPARE(w.TableStatistika->item(1, 0)->text(), QStringLiteral("9"));
        QCOMPARE(w.TableStatistika->item(1, 5)->text(), QStringLiteral("–"));
        QCOMPARE(w.TableStatistika->item(1, 6)->text(), QStringLiteral("–"));
        QVERIFY(w.TableStatistika->item(0, 5)->text() != QStringLiteral("–"));
        QTRY_VERIFY(w.TableStatistika->horizontalHeader()->length() <=
                    w.TableStatistika->viewport()->width());

        w.ButtonPoslech->click();
        QVERIFY(!w.Listening());
        QCOMPARE(QString::fromStdString(sim_.Command("tap")), QStringLiteral("ok 0"));

        // Back to this program's exchanges: the lines heard go, the program's own come.
        w.ComboZdroj->setCurrentIndex(0);
        QCOMPARE(w.Model()->rowCount(), 0);
        Exchanges(sim_.Session(), kReadSpeed, 1);
        QTRY_COMPARE(w.Model()->rowCount(), 1);
        QVERIFY(Cell(w, 0, 1).startsWith(QStringLiteral("COMx, adresa 1")));
        w.ComboZdroj->setCurrentIndex(1);
        QCOMPARE(w.Model()->rowCount(), 0);

        // A device that is not there: the reason, and nothing runs.
        w.EditZarizeni->setText(QString::fromStdString(sim_.Dir().File("chybi")));
        w.ButtonPoslech->click();
        QVERIFY(!w.Listening());
        QVERIFY(Text(&w, "LabelZdroj").contains(QStringLiteral("chybi")));
    }

    void pauseHoldsTheViewAndFilterShowsFailuresOnly() {
        TFormProvoz w(sim_.Session());
        w.show();
        Exchanges(sim_.Session(), kReadStatus, 3);
        QTRY_COMPARE(w.Model()->rowCount(), 3);
        Click(&w, "ButtonPauza");
        QCOMPARE(w.ButtonPauza->text(), QStringLiteral("Pokračovat"));
        sim_.Command("fault drop 2");
        Exchanges(sim_.Session(), kReadSpeed, 3);
        sim_.Session().WaitIdle();
        w.Drain();
        QCOMPARE(w.Model()->rowCount(), 3);  // held while paused
        Click(&w, "ButtonPauza");
        QCOMPARE(w.Model()->rowCount(), 6);
        w.CheckJenChyby->click();
        QCOMPARE(w.Model()->rowCount(), 1);
        QVERIFY(Cell(w, 0, 4).startsWith(QStringLiteral("čtení konfigurace 62")));
        w.CheckJenChyby->click();
        QCOMPARE(w.Model()->rowCount(), 6);
        Click(&w, "ButtonVymazat");
        QCOMPARE(w.Model()->rowCount(), 0);
        QCOMPARE(w.History().Size(), 0u);
    }

    // Hours of polling (twice a second) in a few seconds: the history stays bounded and the
    // window keeps up.
    void historyIsBoundedUnderFastTraffic() {
        TFormProvoz w(sim_.Session());
        w.show();
        Exchanges(sim_.Session(), kReadStatus, 12000);
        QTRY_VERIFY_WITH_TIMEOUT(sim_.Session().Idle(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(w.History().Dropped(), size_t{2000}, 5000);
        QCOMPARE(w.History().Size(), size_t{10000});
        QCOMPARE(w.Model()->rowCount(), 10000);
        // The view's rows are the newest lines, in order.
        QCOMPARE(w.Model()->Line(9999), &w.History().At(9999));
        QCOMPARE(w.Model()->Line(0), &w.History().At(0));
        // Steady traffic into a full history keeps rows and lines in step.
        Exchanges(sim_.Session(), kReadSpeed, 50);
        QTRY_COMPARE_WITH_TIMEOUT(w.History().Dropped(), size_t{2050}, 5000);
        QCOMPARE(w.Model()->rowCount(), 10000);
        QCOMPARE(w.Model()->Line(0), &w.History().At(0));
        QVERIFY(Cell(w, 9999, 4).startsWith(QStringLiteral("čtení konfigurace 62")));
    }

    void savesWhatIsShownAsTextOrCsv() {
        TFormProvoz w(sim_.Session());
        Exchanges(sim_.Session(), kReadSpeed, 2);
        QTRY_COMPARE(w.Model()->rowCount(), 2);
        QTemporaryDir dir;
        const QString text = dir.filePath("log.txt"), csv = dir.filePath("log.csv");
        QVERIFY(w.SaveTo(text, false));
        QVERIFY(w.SaveTo(csv, true));
        QFile t(text), c(csv);
        QVERIFY(t.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(t.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].contains(QStringLiteral("> 01 66 00 00 3E 3E 00 00")));
        const QByteArray bytes = c.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));  // spreadsheets then read UTF-8
        const QStringList rows = QString::fromUtf8(bytes.mid(3)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows[0].startsWith(QStringLiteral("datum a čas;")));
        const QStringList cells = rows[1].split(';');
        QCOMPARE(cells.size(), 7);
        // The date with the time, a word for success, the duration as a bare number.
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}$"))
                     .match(cells[0])
                     .hasMatch(),
                 qPrintable(cells[0]));
        QCOMPARE(cells[5], QStringLiteral("v pořádku"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+,\\d$")).match(cells[6]).hasMatch(),
                 qPrintable(cells[6]));
        QVERIFY(!w.SaveTo(dir.filePath("no/such/folder/log.txt"), false));
        QVERIFY(Text(&w, "LabelPocet").contains(QStringLiteral("nelze uložit")));
    }

    // A scan asks addresses nobody has: each reads "bez odpovědi", is not red and not counted
    // as a failure, and "Jen chyby" leaves it out.
    void aScansSilentAddressesAreNoFailures() {
        TFormProvoz w(sim_.Session());
        w.show();
        ScanOptions options;
        options.speedCodes = {4};
        options.firstAddress = 1;
        options.lastAddress = 4;
        options.restore = LinkSettingsOf(data_);
        std::atomic<bool> stop{false};
        QCOMPARE(RunBusScan(sim_.Session(), options, {}, stop).found, 1);
        QTRY_COMPARE(w.Model()->rowCount(), 6);  // three parts of address 1, three silent
        int silent = 0;
        for (int row = 0; row < 6; ++row) {
            if (Cell(w, row, 5) != QStringLiteral("bez odpovědi")) continue;
            ++silent;
            QVERIFY(!w.Model()->index(row, 0).data(Qt::BackgroundRole).isValid());
        }
        QCOMPARE(silent, 3);
        QCOMPARE(Text(&w, "LabelPocet"), QStringLiteral("Výměn: 6, z toho chyb: 0"));
        w.CheckJenChyby->click();
        QCOMPARE(w.Model()->rowCount(), 0);
        // A time-out outside a scan is still a failure.
        sim_.Command("fault drop 1");
        Exchanges(sim_.Session(), kReadStatus, 1);
        QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 1, 5000);
        QVERIFY(Cell(w, 0, 5).startsWith(QStringLiteral("✗ chyba 12")));
    }

    // A long error widens its own column; the meaning keeps room for what it says, and the
    // table scrolls sideways instead.
    void aLongErrorLeavesTheMeaningItsWidth() {
        TFormProvoz w(sim_.Session());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Exchanges(sim_.Session(), kReadSpeed, 1);
        QTRY_COMPARE(w.Model()->rowCount(), 1);
        sim_.Command("fault drop 1");
        Exchanges(sim_.Session(), kReadSpeed, 1);
        QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 2, 5000);
        const QFontMetrics metrics(w.TableProvoz->font());
        QVERIFY2(metrics.horizontalAdvance(Cell(w, 0, 4)) < w.TableProvoz->columnWidth(4),
                 qPrintable(QString::number(w.TableProvoz->columnWidth(4))));
        QVERIFY(metrics.horizontalAdvance(Cell(w, 1, 5)) < w.TableProvoz->columnWidth(5));
        // A wider window gives the room back to the meaning.
        const int narrow = w.TableProvoz->columnWidth(4);
        w.resize(w.width() + 300, w.height());
        QTRY_VERIFY(w.TableProvoz->columnWidth(4) > narrow);
        Render(&w, QStringLiteral("traffic-monitor-long-error"));
    }

    // Neither "Uložit…" nor the continuous log ever writes over one of the program's
    // documents: the record keeps every byte and the window says why.
    void savingNeverWritesOverTheProgramsDocuments() {
        MonitorWithLog w(sim_.Session());
        Exchanges(sim_.Session(), kReadSpeed, 1);
        QTRY_COMPARE(w.Model()->rowCount(), 1);
        QTemporaryDir dir;
        const QByteArray site = "{\n  \"format\": \"velta-site\",\n  \"lines\": []\n}\n";
        const QString record = dir.filePath("hala1.json");
        const QString today = dir.filePath(
            QStringLiteral("hala1-%1.json")
                .arg(QString::fromStdString(TrafficDay(std::chrono::system_clock::now()))));
        for (const QString& path : {record, today}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(site);
        }
        for (bool csv : {false, true}) {
            QVERIFY(!w.SaveTo(record, csv));
            QCOMPARE(Text(&w, "LabelPocet"),
                     QStringLiteral("Soubor ") + record +
                         QStringLiteral(" je soubor instalace; export jej nepřepíše."));
        }
        w.file = record;  // the day's file of this name is a site record too
        w.CheckZaznam->click();
        QVERIFY(w.LogPath().empty());
        QVERIFY(!w.CheckZaznam->isChecked());
        QVERIFY2(Text(&w, "LabelZdroj").contains(QStringLiteral("je soubor instalace")),
                 qPrintable(Text(&w, "LabelZdroj")));
        for (const QString& path : {record, today}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), site);
        }
    }

    // The interface column names the port the program connected, not only its kind.
    void theInterfaceColumnNamesThePort() {
        TFormProvoz w(sim_.Session());
        w.SetLinkName(itCom, "COM1");
        Exchanges(sim_.Session(), kReadStatus, 1);
        QTRY_COMPARE(w.Model()->rowCount(), 1);
        QCOMPARE(Cell(w, 0, 1), QStringLiteral("COM1, adresa 1"));
    }

    // From the main menu: one monitor, not modal; closing it unsubscribes it from the tap.
    void mainMenuOpensOneMonitorAndClosingUnsubscribes() {
        TForm1 form(QDir::temp().filePath("velta-traffic-ui.ini").toStdString());
        Child<QAction>(&form, "MonitorKomunikace1")->trigger();
        QPointer<QWidget> monitor = form.TrafficMonitor();
        QVERIFY(monitor);
        QVERIFY(!monitor->isModal());
        Child<QAction>(&form, "MonitorKomunikace1")->trigger();
        QCOMPARE(form.TrafficMonitor(), monitor.data());
        monitor->close();
        QTRY_VERIFY(!monitor);
        // The session runs on without the closed window.
        Exchanges(form.Session(), kReadStatus, 3);
        form.Session().WaitIdle();
    }

private:
    SimOnCom1 sim_;
    TData data_;
};

VELTA_UI_TEST_MAIN(TestTraffic)
#include "tst_Traffic.moc"
