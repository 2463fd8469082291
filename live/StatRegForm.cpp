#include "live/StatRegForm.h"

#include <QShowEvent>

#include "live/StatReg.h"
#include "shell/FormKit.h"

TForm15::TForm15(QWidget* owner) : QDialog(owner) {
    setObjectName("Form15");
    setWindowTitle(QStringLiteral("Status registr"));
    FixDialogSize(this, 400, 276);
    const int nameX[4] = {24, 136, 224, 320};
    const int panelX[4] = {72, 160, 248, 344};
    for (int byte = 0; byte < 4; ++byte) {
        auto* panel = new QFrame(this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(byte + 1));
        panel->setGeometry(panelX[byte], 24, 25, 145);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAutoFillBackground(true);
        QPalette white = panel->palette();
        white.setColor(QPalette::Window, Qt::white);
        white.setColor(QPalette::WindowText, Qt::black);
        panel->setPalette(white);
        for (int bit = 0; bit < 8; ++bit) {
            MakeLabel(this, QStringLiteral("Label%1").arg(NameLabelNumber(byte, bit)).toUtf8().constData(),
                      Q(StatusBitName(byte, bit)), nameX[byte], 32 + 16 * bit);
            QLabel* value = MakeLabel(
                panel, QStringLiteral("Label%1").arg(ValueLabelNumber(byte, bit)).toUtf8().constData(),
                QStringLiteral("0"), 9, 8 + 16 * bit);
            values_[8 * byte + bit] = value;
        }
    }
    Button2 = MakeButton(this, "Button2", QStringLiteral("Vynulovat"), 24, 200);
    Button1 = MakeButton(this, "Button1", QStringLiteral("Cancel"), 300, 200);
    Panel = MakeDialogStatusBar(this, 400);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TForm15::Timer1Timer);
    connect(Button2, &QPushButton::clicked, this, &TForm15::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm15::Button1Click);
    FormCreate();
}

void TForm15::FormCreate() {
    pollAddress_ = 0;
    Timer1->start();
}

void TForm15::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        CenterOnScreen(this);
        FormShow();
    }
}

void TForm15::FormShow() {
    if (data_) pollAddress_ = data_->ModuleAddress;
}

void TForm15::Timer1Timer() {
    // A tick never runs inside another exchange of this window.
    if (!data_ || polling_) return;
    polling_ = true;
    LabelSink sink(Panel);
    std::array<uint8_t, 4> bytes{};
    if (StatReg::Poll(*data_, pollAddress_, bytes, sink)) {
        for (int byte = 0; byte < 4; ++byte)
            for (int bit = 0; bit < 8; ++bit)
                values_[8 * byte + bit]->setText(Q(BitText(bytes[byte], bit)));
    }
    polling_ = false;
}

void TForm15::Button2Click() {
    if (!data_ || polling_) return;
    polling_ = true;
    LabelSink sink(Panel);
    StatReg::Clear(*data_, pollAddress_, sink);
    polling_ = false;
}

void TForm15::Button1Click() { reject(); }
