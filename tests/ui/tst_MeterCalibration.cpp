#include <QCheckBox>
#include <QMenu>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

#include "UiSupport.h"
#include "base/Settings.h"
#include "config/MeterCalibrationForm.h"
#include "shell/Hlavni.h"

namespace {

// Saves without asking.
class FormWithFile : public TFormKalibraceMeridlem {
public:
    using TFormKalibraceMeridlem::TFormKalibraceMeridlem;
    QString file;

protected:
    QString ChooseFile(bool) override { return file; }
};

}  // namespace

class TestMeterCalibration : public QObject {
    Q_OBJECT
private slots:
    // A verify-only run through the window against the simulated meter: the table fills with
    // every point, the record can be saved, and the instrument is remembered in W_velta.ini.
    void aVerifyOnlyRunFillsTheTable() {
        SimOnCom1 sim;
        QVERIFY(sim.Start(
            {"--meter-tcp", "127.0.0.1:0", "--meter-noise", "0.1", "--offset-error", "2:0.02"}));
        TData data;
        QVERIFY(sim.Connect(data));
        const std::string ini = sim.Dir().File("W_velta.ini");

        FormWithFile form;
        form.SetSession(&sim.Session());
        form.SetData(&data);
        form.SetSettingsPath(ini);
        form.show();
        QCOMPARE(form.windowTitle(), QStringLiteral("Kalibrace s měřidlem"));
        Child<QComboBox>(&form, "ComboMeridlo")->setCurrentIndex(1);
        Child<QLineEdit>(&form, "EditAdresa")
            ->setText(QStringLiteral("127.0.0.1:%1").arg(sim.Process().MeterPort()));
        Child<QLineEdit>(&form, "EditKanaly")->setText(QStringLiteral("101,102,103,104"));
        Child<QLineEdit>(&form, "EditUstaleni")->setText(QStringLiteral("100"));
        Child<QLineEdit>(&form, "EditObsluha")->setText(QStringLiteral("Jiří Novák"));
        Child<QCheckBox>(&form, "CheckBoxVystup1")->setChecked(false);
        Child<QCheckBox>(&form, "CheckBoxVystup3")->setChecked(false);
        Child<QCheckBox>(&form, "CheckBoxJenOvereni")->setChecked(true);

        const std::string before = sim.Command("mem 7936");
        QVERIFY(AndWait(
            &form, [&] { Click(&form, "ButtonStart"); }, 30000));
        auto* table = Child<QTableWidget>(&form, "TableBody");
        QCOMPARE(table->rowCount(), 20);  // two outputs, five points as found and five as left
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("AOUT0"));
        QCOMPARE(table->item(10, 0)->text(), QStringLiteral("AOUT2"));
        // Nothing was calibrated: the passes are the first and the second verification.
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("1. ověření"));
        QCOMPARE(table->item(19, 1)->text(), QStringLiteral("2. ověření"));
        QCOMPARE(table->item(10, 7)->text(), QStringLiteral("nevyhovuje"));  // 20 mV off
        QVERIFY(Text(&form, "StatusBar1Panel0").contains(QStringLiteral("není v toleranci")));
        QCOMPARE(sim.Command("mem 7936"), before);
        QVERIFY(form.Record());
        QVERIFY(!form.Record()->pass);
        // The link as the program names it, nothing left unfilled.
        QCOMPARE(QString::fromStdString(form.Record()->link), QStringLiteral("COM1 (ORBIS-2)"));
        // The plot follows the run and holds what the record holds, output by output.
        auto* plot = Child<TErrorPlot>(&form, "PlotOdchylky");
        QCOMPARE(plot->Shown(), 2);
        for (const CalibrationOutput& o : form.Record()->outputs) {
            const CalibrationOutput* plotted = plot->Points(o.output);
            QVERIFY(plotted);
            QCOMPARE(plotted->asFound.size(), o.asFound.size());
            QCOMPARE(plotted->asLeft.size(), o.asLeft.size());
            QCOMPARE(plotted->asLeft.back().errorMv, o.asLeft.back().errorMv);
            QCOMPARE(plotted->spanV, o.spanV);
        }
        QVERIFY(!plot->Points(1));
        // Every column, "Výsledek" too, is seen without scrolling sideways.
        QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
        const QFontMetrics metrics(table->font());
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("nevyhovuje")) < table->columnWidth(7));
        Render(&form, QStringLiteral("meter-calibration"));
        auto* choice = Child<QComboBox>(&form, "ComboGraf");
        choice->setCurrentIndex(0);
        emit choice->activated(0);
        QCOMPARE(plot->Shown(), 0);

        form.file = QString::fromStdString(sim.Dir().File("zaznam.json"));
        Click(&form, "ButtonZaznam");
        QVERIFY(
            Text(&form, "StatusBar1Panel0").contains(QStringLiteral("Záznam kalibrace uložen")));
        QVERIFY(QFile::exists(form.file));

        MeterSettings remembered;
        QVERIFY(LoadMeterSettings(remembered, ini));
        QCOMPARE(QString::fromStdString(remembered.instrument),
                 QStringLiteral("tcp:127.0.0.1:%1").arg(sim.Process().MeterPort()));
        QCOMPARE(remembered.settleMs, 100);
        QCOMPARE(QString::fromStdString(remembered.operatorName), QStringLiteral("Jiří Novák"));
        FormWithFile again;
        again.SetSettingsPath(ini);
        QCOMPARE(Child<QComboBox>(&again, "ComboMeridlo")->currentIndex(), 1);
        QCOMPARE(Text(&again, "EditKanaly"), QStringLiteral("101,102,103,104"));
        sim.Disconnect(data);
    }

    // Every control has its name; the main window's Servis menu opens the window last.
    void theServisMenuOpensIt() {
        TempDir dir;
        TForm1 main(dir.File("W_velta.ini"));
        auto* item = Child<QAction>(&main, "KalibraceMeridlem1");
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("&Kalibrace s měřidlem…"));
        QCOMPARE(Child<QMenu>(&main, "Servis1")->actions().last(), item);
        QCOMPARE(OpenedByMenu(main, "KalibraceMeridlem1"), QStringLiteral("Kalibrace s měřidlem"));
    }
};

VELTA_UI_TEST_MAIN(TestMeterCalibration)
#include "tst_MeterCalibration.moc"
