/*
 * Shows 32 status bits in a dialog and polls them every 500 ms, with a button that clears them. A
 * tick copies the settings and the address into a job for RunSequence, and the bits travel back
 * through the relay to ShowBits on the window's thread. Polls and clears share one busy state, so
 * a clear pressed during a poll is noted in clearPending_ and started when that poll ends. The
 * poll address is 0 until FormShow takes it from the shared data.
 */
#include "live/StatRegForm.h"

#include <QShowEvent>

#include "base/Text.h"
#include "live/StatReg.h"
#include "ui/FormKit.h"
#include "ui/Text.h"

TForm15::TForm15(QWidget* owner) : SessionDialog(owner) {
    setObjectName("Form15");
    setWindowTitle(QTr("Status registr"));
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
            QLabel* name = MakeLabel(
                this,
                QStringLiteral("Label%1").arg(NameLabelNumber(byte, bit)).toUtf8().constData(),
                Q(StatusBitName(byte, bit)), nameX[byte], 32 + 16 * bit);
            // The label belongs to the panel, whose top is at 24, so 24 + 8 puts bit 0 level with
            // its name at 32.
            QLabel* value = MakeLabel(
                panel,
                QStringLiteral("Label%1").arg(ValueLabelNumber(byte, bit)).toUtf8().constData(),
                QStringLiteral("0"), 9, 8 + 16 * bit);
            // The name and the value of a bit both explain it.
            const QString meaning = Q(StatusBitMeaning(byte, bit));
            name->setToolTip(meaning);
            value->setToolTip(meaning);
            // Byte 2, bit 3 lands at index 19; ShowBits finds it with the same formula.
            values_[8 * byte + bit] = value;
        }
    }
    Button2 = MakeButton(this, "Button2", QTr("Vynulovat"), 24, 200);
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
    // A spontaneous event comes from the window system, for example when a minimized window is
    // restored; the dialog then keeps its position and address.
    if (!event->spontaneous()) {
        CenterOnOwnersScreen(this);
        FormShow();
    }
}

void TForm15::FormShow() {
    if (data_) pollAddress_ = data_->ModuleAddress;
}

namespace {

// Runs on the worker: the bits and the status text of a poll, handed on in this order.
class HandOnView : public RegisterView {
public:
    HandOnView(StatusSink& sink, std::function<void(const std::array<uint8_t, 4>&)> bits)
        : sink_(sink), bits_(std::move(bits)) {}
    void Bits(const std::array<uint8_t, 4>& bytes) override { bits_(bytes); }
    void Status(const std::string& text) override { sink_.Status(text); }

private:
    StatusSink& sink_;
    std::function<void(const std::array<uint8_t, 4>&)> bits_;
};

}  // namespace

void TForm15::ShowBits(const std::array<uint8_t, 4>& bytes) {
    for (int byte = 0; byte < 4; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            values_[8 * byte + bit]->setText(Q(BitText(bytes[byte], bit)));
}

// A tick that finds the previous poll still running is skipped, so ticks never pile up.
void TForm15::Timer1Timer() {
    if (ClosePending() || !ReadyForModule(data_, Panel)) return;
    RunSequence(
        Panel,
        [this, relay = Relay(), &session = Session(), data = *data_,
         address = pollAddress_](StatusSink& sink) {
            HandOnView view(sink, [this, &relay](const std::array<uint8_t, 4>& bytes) {
                // Widgets belong to the window's thread, so the update is posted there. The bytes
                // are captured by value because the job's own array may be gone when it runs.
                relay->Post([this, bytes] { ShowBits(bytes); });
            });
            std::array<uint8_t, 4> bytes{};
            StatReg::Poll(session, data, address, bytes, view);
        },
        [this] {
            if (clearPending_ && !ClosePending()) StartClear();
        });
}

void TForm15::Button2Click() {
    if (!data_) return;
    if (!HasLink(*data_)) {
        Panel->setText(QString::fromUtf8(Tr(kNoLinkText)));
        return;
    }
    // Pressed during a poll: the clear follows it.
    if (Busy()) {
        // A flag, not a counter: several presses during one poll lead to a single clear.
        clearPending_ = true;
        return;
    }
    StartClear();
}

void TForm15::StartClear() {
    // Reset before the clear starts, otherwise the end of the next poll would start it again.
    clearPending_ = false;
    RunSequence(Panel, [&session = Session(), data = *data_, address = pollAddress_](
                           StatusSink& sink) { StatReg::Clear(session, data, address, sink); });
}

void TForm15::Button1Click() { reject(); }

void TForm15::reject() {
    // Stopped before the base class runs, so no further tick can start a poll while the dialog is
    // closing.
    Timer1->stop();
    SessionDialog::reject();
}
