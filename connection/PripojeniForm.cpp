#include "connection/PripojeniForm.h"

#include <QShowEvent>
#include <utility>

#include "connection/BusScanForm.h"
#include "connection/Pripojeni.h"
#include "ui/FormKit.h"
#include "ui/Text.h"

namespace {

QStringList Items(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* t : texts) list << QString::fromUtf8(t);
    return list;
}

void SelectOrClear(QComboBox* combo, int position) {
    combo->setCurrentIndex(position >= 0 && position < combo->count() ? position : -1);
}

}  // namespace

TFormPripojeni::TFormPripojeni(QWidget* owner) : SessionDialog(owner) {
    setObjectName("FormPripojeni");
    setWindowTitle(QTr(" Připojení modulu"));
    FixDialogSize(this, 592, 366);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);

    QStringList kinds;
    for (const InterfaceKindInfo& k : kInterfaceKinds) kinds << QTr(k.listText);

    Label5 = MakeLabel(this, "Label5", QTr("Komunikační rozhraní"), 32, 40);
    ComboBox2 = MakeCombo(this, "ComboBox2", 208, 32, 289, kinds);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("Label3"), 32, 64);
    Edit2 = MakeEdit(this, "Edit2", 208, 56, 169);
    ComboBox4 =
        MakeCombo(this, "ComboBox4", 208, 56, 169, Items({"EUART1", "EUART2", "EUART3", "EUART4"}));
    RadioButton1 = new QRadioButton(QStringLiteral("IPv4"), this);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->move(400, 60);
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("IPv6"), this);
    RadioButton2->setObjectName("RadioButton2");
    RadioButton2->move(456, 60);
    Label6 = MakeLabel(this, "Label6", QStringLiteral("Label6"), 32, 88);
    Edit3 = MakeEdit(this, "Edit3", 208, 80, 169);
    ComboBox3 =
        MakeCombo(this, "ComboBox3", 208, 80, 169,
                  Items({Tr(kParities[0].czech), Tr(kParities[1].czech), Tr(kParities[2].czech)}));
    Label7 = MakeLabel(this, "Label7", QStringLiteral("Label7"), 32, 112);
    Edit4 = MakeEdit(this, "Edit4", 208, 104, 169);
    // A free row between the interface's parameters and the module address.
    LabelZarizeni = MakeLabel(this, "LabelZarizeni", QTr("Sériové zařízení"), 32, 136);
    ComboBoxZarizeni = MakeCombo(this, "ComboBoxZarizeni", 208, 128, 345, {});
    // A path may also be typed, e.g. a pseudo-terminal of the simulator.
    ComboBoxZarizeni->setEditable(true);
    ComboBoxZarizeni->setInsertPolicy(QComboBox::NoInsert);
    Label1 = MakeLabel(this, "Label1", QTr("Adresa připojeného modulu"), 32, 160);
    Edit1 = MakeEdit(this, "Edit1", 208, 152, 169);
    ButtonHledat = MakeButton(this, "ButtonHledat", QTr("Hledat…"), 385, 150);
    Label2 = MakeLabel(this, "Label2", QTr("Komunikační rychlost"), 32, 184);
    ComboBox1 = MakeCombo(this, "ComboBox1", 208, 176, 169,
                          Items({"600 Bd", "1200 Bd", "2400 Bd", "4800 Bd", "9600 Bd", "19200 Bd",
                                 "38400 Bd", "57600 Bd", "115200 Bd"}));
    Label4 = MakeLabel(this, "Label4", QTr("Status připojení"), 32, 232);
    auto* panel = new StatusPanel(this);
    Panel1 = panel;
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(32, 248, 521, 22);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(1);
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(white);
    Panel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Button1 = MakeButton(this, "Button1", QTr("Inicializace připojení"), 32, 304, 129, 25);
    Button2 = MakeButton(this, "Button2", QStringLiteral("Cancel"), 480, 304, 75, 25);
    // A longer text grows the panel into the free space above the buttons, which stay put.
    panel->SetRoomBelow(Button1->y() - 5);

    connect(ComboBox2, &QComboBox::activated, this, &TFormPripojeni::ComboBox2Change);
    // The row follows the port number as it is typed.
    connect(Edit2, &QLineEdit::textEdited, this, &TFormPripojeni::FillDeviceChoice);
    connect(Edit2, &QLineEdit::editingFinished, this, &TFormPripojeni::FillDeviceChoice);
    connect(ComboBox4, &QComboBox::activated, this, &TFormPripojeni::FillDeviceChoice);
    connect(Button1, &QPushButton::clicked, this, &TFormPripojeni::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormPripojeni::Button2Click);
    connect(ButtonHledat, &QPushButton::clicked, this, &TFormPripojeni::ButtonHledatClick);
}

void TFormPripojeni::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TFormPripojeni::FormShow() {
    if (!data_) return;
    Edit1->setText(QString::number(data_->ModuleAddress));
    ComboBox1->setCurrentIndex(BaudToSpeedCode(data_->BaudRate));
    data_->InterfaceType &= 7;
    SelectOrClear(ComboBox2, data_->InterfaceType);
    SelectOrClear(ComboBox3, data_->Parity);
    SelectOrClear(ComboBox4, data_->EuartIndex);
    RadioButton1->setChecked(true);
    for (QWidget* w :
         std::initializer_list<QWidget*>{Label3, Label6, Label7, Edit2, Edit3, Edit4, ComboBox3,
                                         ComboBox4, RadioButton1, RadioButton2})
        w->hide();
    ApplyLayout(data_->InterfaceType);
    Panel1->setText(Q(data_->StatusText));
}

// The port entry loses its focus while the dialog is taken apart, after this part of it is gone.
TFormPripojeni::~TFormPripojeni() { disconnect(Edit2, nullptr, this, nullptr); }

std::optional<std::string> TFormPripojeni::DeviceChosen() const {
    if (!ComboBoxZarizeni->isVisible() || !ComboBoxZarizeni->isEnabled()) return std::nullopt;
    // A listed device by its stable path; anything typed by hand as it stands.
    const int at = ComboBoxZarizeni->findText(ComboBoxZarizeni->currentText());
    return S(at >= 0 ? ComboBoxZarizeni->itemData(at).toString()
                     : ComboBoxZarizeni->currentText().trimmed());
}

void TFormPripojeni::FillDeviceChoice() {
    if (!data_) return;
    // The choice belongs to the interface and port the controls show now, not yet stored.
    TData shown = *data_;
    shown.InterfaceType = static_cast<uint8_t>(ComboBox2->currentIndex());
    const InterfaceKindInfo* kind = KindInfo(shown.InterfaceType);
    const KindParameter parameter = kind ? kind->parameter : KindParameter::None;
    if (parameter == KindParameter::ComPort)
        shown.ComPort = static_cast<uint8_t>(ParseIntegerOr(S(Edit2->text()), 1));
    if (parameter == KindParameter::Euart && ComboBox4->currentIndex() >= 0)
        shown.EuartIndex = ComboBox4->currentIndex();
    // A path typed by hand stays what was typed, also when the port number is changed after
    // it and through a failed attempt; only a port with a remembered device of its own offers
    // that one instead.
    const QString typed = ComboBoxZarizeni->currentText();
    const bool typedByHand = ComboBoxZarizeni->isVisible() && ComboBoxZarizeni->isEnabled() &&
                             !typed.trimmed().isEmpty() && ComboBoxZarizeni->findText(typed) < 0;
    const DeviceChoice choice = DeviceChoiceFor(shown, ListSerialDevices());
    LabelZarizeni->setVisible(choice.offered);
    ComboBoxZarizeni->setVisible(choice.offered);
    ComboBoxZarizeni->clear();
    for (const DeviceChoice::Item& item : choice.items) {
        ComboBoxZarizeni->addItem(Q(item.text), Q(item.path));
        ComboBoxZarizeni->setItemData(ComboBoxZarizeni->count() - 1, Q(item.path), Qt::ToolTipRole);
    }
    ComboBoxZarizeni->setCurrentIndex(choice.selected);
    ComboBoxZarizeni->setEnabled(choice.lockedBy.empty());
    ComboBoxZarizeni->setToolTip(
        choice.lockedBy.empty() ? QTr("Zařízení, které se otevře; lze zapsat i cestu")
                                : QTr("Rozhoduje proměnná prostředí %1").arg(Q(choice.lockedBy)));
    if (!choice.lockedBy.empty())
        ComboBoxZarizeni->setEditText(QTrF("{1} (proměnná prostředí)", Q(choice.lockedBy)));
    else if (typedByHand && choice.selected == 0)
        ComboBoxZarizeni->setEditText(typed);
}

void TFormPripojeni::ApplyLayout(int kind) {
    const KindLayout l = LayoutForKind(kind);
    const KindTexts t = TextsForKind(*data_, kind);
    auto row = [](const ParameterRow& r, QLabel* caption, QWidget* text, QWidget* list) {
        caption->setVisible(r.field != RowField::None);
        if (text) text->setVisible(r.field == RowField::Text);
        if (list) list->setVisible(r.field == RowField::List);
        if (r.field == RowField::None) return;
        caption->setText(QString::fromUtf8(r.caption));
        caption->adjustSize();
    };
    row(l.first, Label3, Edit2, ComboBox4);
    row(l.second, Label6, Edit3, ComboBox3);
    row(l.third, Label7, Edit4, nullptr);
    RadioButton1->hide();
    RadioButton2->hide();
    if (l.first.field == RowField::Text) Edit2->setText(Q(t.portOrAddress));
    if (l.second.field == RowField::Text) Edit3->setText(Q(t.udpPort));
    if (l.third.field == RowField::Text) Edit4->setText(Q(t.udpTimeout));
    FillDeviceChoice();
}

void TFormPripojeni::ComboBox2Change(int index) {
    if (!data_) return;
    if (index < 0 || index >= kInterfaceKindCount) {
        Panel1->setText(QTr("Neznámý typ rozhraní"));
        for (QWidget* w : std::initializer_list<QWidget*>{Label6, Label7, Edit3, Edit4, ComboBox3,
                                                          ComboBox4, RadioButton1, RadioButton2})
            w->hide();
        Label3->show();
        Edit2->show();
        LabelZarizeni->hide();
        ComboBoxZarizeni->hide();
        return;
    }
    ApplyLayout(index);
    if (const InterfaceKindInfo* kind = KindInfo(index);
        kind && kind->parameter == KindParameter::Euart)
        SelectOrClear(ComboBox4, data_->EuartIndex);
}

// Closing, opening and identifying run on the session's worker on a copy of TData, which
// comes back whole at the end; the window stays live meanwhile.
void TFormPripojeni::Button1Click() {
    if (!data_ || Busy()) return;
    ConnectionEntries entries;
    entries.moduleAddress = S(Edit1->text());
    entries.portOrAddress = S(Edit2->text());
    entries.udpPort = S(Edit3->text());
    entries.udpTimeout = S(Edit4->text());
    entries.speed = ComboBox1->currentIndex();
    entries.kind = ComboBox2->currentIndex();
    entries.parity = ComboBox3->currentIndex();
    entries.euart = ComboBox4->currentIndex();
    entries.device = DeviceChosen();
    struct Work {
        TData data;
        ConnectionEntries entries;
    };
    auto work = std::make_shared<Work>(Work{*data_, entries});
    RunSequence(
        Panel1,
        [&session = Session(), work](StatusSink& sink) {
            ConnectModule(session, work->data, work->entries, sink);
        },
        [this, work, taken = std::exchange(taken_, std::nullopt)] {
            *data_ = work->data;
            // A module taken from the scan answered at its address and speed, which it takes
            // from its configuration at power-up: the program's copy follows it.
            if (taken && data_->Connected) {
                data_->Config.Address = taken->address;
                data_->Config.SpeedCode = BaudToSpeedCode(taken->baud);
            }
            const ConnectionEntries& e = work->entries;
            Edit1->setText(Q(e.moduleAddress));
            // The texts the connection normalised: COM port and base address.
            const InterfaceKindInfo* kind = KindInfo(e.kind);
            if (kind && (kind->parameter == KindParameter::ComPort ||
                         kind->parameter == KindParameter::BaseAddress))
                Edit2->setText(Q(e.portOrAddress));
        });
}

void TFormPripojeni::Button2Click() { close(); }

// The scan window on the interface chosen here; a module taken from it is filled in and
// connected at once.
void TFormPripojeni::ButtonHledatClick() {
    if (!data_ || Busy()) return;
    LinkTarget chosen;
    std::string error;
    if (ScanInterfaceFromEntries(*data_, ComboBox2->currentIndex(), S(Edit2->text()),
                                 S(Edit3->text()), ComboBox4->currentIndex(), &chosen,
                                 &error) != 0) {
        Panel1->setText(Q(error));
        return;
    }
    // The scan opens the device chosen in this dialog's row, as the connection would.
    if (const auto device = DeviceChosen()) chosen.device = *device;
    TFormHledani scan(this);
    scan.SetSession(&Session());
    scan.SetData(data_);
    scan.SetInterface(chosen, ComboBox3->currentIndex());
    // Modal to this dialog only: the help and the traffic monitor stay usable during a scan.
    scan.setWindowModality(Qt::WindowModal);
    if (scan.exec() != QDialog::Accepted || !scan.Taken()) return;
    const FoundModule& m = *scan.Taken();
    Edit1->setText(QString::number(m.address));
    ComboBox1->setCurrentIndex(BaudToSpeedCode(m.baud));
    if (m.parityCode >= 0)
        ComboBox3->setCurrentIndex(m.parityCode == 1 ? 0 : m.parityCode == 2 ? 1 : 2);
    taken_ = m;
    Button1Click();
}
