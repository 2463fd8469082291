// Every status text the program can show is readable in full, in every dialog: the longest
// driver texts (with a long device path) and every fixed status text.
#include <QStatusBar>
#include <set>

#include "UiSupport.h"
#include "config/KalibraceVystupu.h"
#include "config/KalibraceVystupuForm.h"
#include "config/NastavAOUT.h"
#include "config/NastavAOUTForm.h"
#include "config/NastavAdr.h"
#include "config/NastavAdrForm.h"
#include "connection/Pripojeni.h"
#include "connection/PripojeniForm.h"
#include "link/ConfigMemory.h"
#include "link/RBxxx.h"
#include "live/OkamAOUTForm.h"
#include "live/StatRegForm.h"

namespace {

// A real converter's stable name; a library text holds at most 99 characters.
const std::string kLongDevice = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";

// The texts of every code of the libraries, after a failed open that names a long device.
std::vector<std::string> DriverTexts() {
    unsetenv("VELTA_COM1");
    unsetenv("VELTA_RB330");
    std::set<std::string> texts;
    for (uint8_t kind : {itCom, itUsb, itModbusCom, itLan}) {
        InitParamBlock params{};
        params[0] = 1;
        uint32_t handle = 0;
        const int r = DrvInit(kind, handle, params, kind == itLan ? "not an address" : "",
                              kind == itLan ? "" : kLongDevice);
        texts.insert(kInitFailedPrefix + DrvErrorString(kind, r));
        for (int code = 1; code < 100; ++code) {
            const std::string text = DrvErrorString(kind, code);
            if (!text.empty()) texts.insert(" " + text);
        }
        DrvDone(kind, handle);
    }
    return {texts.begin(), texts.end()};
}

std::vector<std::string> FixedTexts() {
    return {kNoLinkText,
            NastavAdr::kAddressRangeText,
            NastavAdr::kSpeedRangeText,
            NastavAOUT::kInitialValueText,
            std::string(" ") + kWriteMismatchText,
            std::string(" ") + kCannotCalibrateText,
            std::string(" ") + kCalWriteMismatchText,
            std::string(" ") + kChooseOutputText,
            std::string(" ") + kEnterValueText,
            " Probíhá čtení konfigurace z modulu (100 %)",
            " Probíhá zápis konfigurace do modulu (100 %)",
            std::string(kConnectedPrefix) + "VELTA-AO v.1.03"};
}

// The panel and what it must not run into: the window's other visible controls.
bool Overlaps(QWidget* window, QWidget* area) {
    const QRect at(area->mapTo(window, QPoint(0, 0)), area->size());
    for (QWidget* w : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w == area || !w->isVisible() || w->isWindow()) continue;
        if (QRect(w->pos(), w->size()).intersects(at)) {
            qWarning("%s overlaps %s", qPrintable(w->objectName()), qPrintable(area->objectName()));
            return true;
        }
    }
    return false;
}

}  // namespace

class TestStatusTexts : public QObject {
    Q_OBJECT
private slots:
    void everyTextIsShownWholeInEveryDialog() {
        std::vector<std::string> texts = DriverTexts();
        QVERIFY(texts.size() > 20);
        const bool named = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
            return t.find(kLongDevice) != std::string::npos;
        });
        QVERIFY2(named, "no driver text names the device");
        for (const std::string& t : FixedTexts()) texts.push_back(t);

        TFormPripojeni pripojeni;
        TForm12 adresa;
        TForm4 vystupy;
        TFormKalibraceVystupu kalibrace;
        TForm3 okamzite;
        TForm15 status;
        status.Timer()->stop();
        const std::vector<std::pair<QDialog*, const char*>> dialogs = {
            {&pripojeni, "Panel1"},          {&adresa, "StatusBar1Panel0"},
            {&vystupy, "StatusBar1Panel0"},  {&kalibrace, "StatusBar1Panel0"},
            {&okamzite, "StatusBar1Panel0"}, {&status, "StatusBar1Panel0"}};
        for (const auto& [dialog, name] : dialogs) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            auto* panel = dialog->findChild<StatusPanel*>(QString::fromUtf8(name));
            QVERIFY2(panel, qPrintable(dialog->objectName()));
            // An error text can be selected and copied.
            QVERIFY(panel->textInteractionFlags() & Qt::TextSelectableByMouse);
            const int width = panel->width();
            const QSize size = dialog->size();
            QWidget* area = qobject_cast<QStatusBar*>(panel->parentWidget())
                                ? panel->parentWidget()
                                : static_cast<QWidget*>(panel);
            for (const std::string& text : texts) {
                panel->setText(Q(text));
                panel->repaint();  // a paint finds the text too long and fits the panel
                QCoreApplication::processEvents();
                const QString where = dialog->objectName() + QStringLiteral(": ") + Q(text);
                QVERIFY2(panel->ShowsWholeText(), qPrintable(where));
                QVERIFY2(!Overlaps(dialog, area), qPrintable(where));
                QCOMPARE(panel->width(), width);  // the specified width stays
            }
            Render(dialog, dialog->objectName() + QStringLiteral("-longest-text"));
            // A short text gives the room back.
            panel->setText(QStringLiteral(" "));
            panel->repaint();
            QCoreApplication::processEvents();
            QVERIFY2(dialog->size() == size, qPrintable(dialog->objectName()));
            dialog->close();
        }
    }
};

VELTA_UI_TEST_MAIN(TestStatusTexts)
#include "tst_StatusTexts.moc"
