#include "shell/Hlavni.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <tuple>

#include "base/Settings.h"
#include "config/KalibraceVystupuForm.h"
#include "config/MeterCalibrationForm.h"
#include "config/NastavAOUTForm.h"
#include "config/NastavAdrForm.h"
#include "config/ProfileForm.h"
#include "connection/BusScanForm.h"
#include "connection/Pripojeni.h"
#include "connection/PripojeniForm.h"
#include "link/RBxxx.h"
#include "live/OkamAOUTForm.h"
#include "live/StatRegForm.h"
#include "live/TrafficForm.h"
#include "shell/Help.h"
#include "shell/Language.h"
#include "shell/WindowFrame.h"
#include "site/InstalaceForm.h"
#include "ui/FormKit.h"
#include "ui/Text.h"

namespace {

// A panel whose text is shortened in the middle when it does not fit (a long device path);
// the whole text is its tip.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;
    void SetFullText(const QString& text) {
        full_ = text;
        setToolTip(text.trimmed());
        Elide();
    }
    const QString& FullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    void Elide() {
        const int room = contentsRect().width() - 2 * margin() - 4;
        setText(room > 0 ? fontMetrics().elidedText(full_, Qt::ElideMiddle, room) : full_);
    }
    QString full_;
};

QString Caption() { return QTr(" VELTA (v.1.03)  -  nastavení modulu"); }

}  // namespace

TForm1::TForm1(std::string settingsPath, QWidget* parent, std::string loadPath)
    : QMainWindow(parent),
      settingsPath_(std::move(settingsPath)),
      loadPath_(std::move(loadPath)),
      session_(std::make_unique<ModuleSession>()) {
    setObjectName("Form1");
    setWindowTitle(Caption());
    resize(600, 400);
    // The scan window keeps its speeds and ranges in the same file.
    TFormHledani::SetSettingsPath(settingsPath_);

    auto* menu = menuBar();
    menu->setObjectName("MainMenu1");
    auto addAction = [this](QWidget* owner, const char* name, const QString& text, auto slot) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        owner->addAction(action);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    addAction(menu, "Pipojen1", QTr("&Připojení"), &TForm1::Pipojen1Click);
    auto* nastaveni = menu->addMenu(QTr("&Nastavení"));
    nastaveni->setObjectName("Nastaven1");
    addAction(nastaveni, "AdresaRychlost1", QTr("Adresa, rychlost"), &TForm1::AdresaRychlost1Click);
    addAction(nastaveni, "NastavAOUT1", QTr("Analogové výstupy"), &TForm1::NastavAOUT1Click);
    addAction(nastaveni, "Kalibracevstupu1", QTr("Kalibrace výstupů"),
              &TForm1::Kalibracevstupu1Click);
    auto* okamzite = menu->addMenu(QTr("&Okamžité hodnoty"));
    okamzite->setObjectName("Okamithodnoty1");
    addAction(okamzite, "OkamAOUT2", QTr("Analogové výstupy"), &TForm1::OkamAOUT2Click);
    addAction(okamzite, "Statusregistr1", QTr("Status registr"), &TForm1::Statusregistr1Click);
    // Service tools the technician needs on site, before "Konec", which stays last.
    auto* servis = menu->addMenu(QTr("&Servis"));
    servis->setObjectName("Servis1");
    addAction(servis, "HledatModuly1", QTr("&Hledat moduly na sběrnici…"),
              &TForm1::HledatModuly1Click);
    addAction(servis, "Instalace1", QTr("&Instalace…"), &TForm1::Instalace1Click);
    addAction(servis, "MonitorKomunikace1", QTr("&Monitor komunikace…"),
              &TForm1::MonitorKomunikace1Click);
    auto* napoveda =
        addAction(servis, "Napoveda1", QTr("&Nápověda"), [this] { ShowHelp(objectName()); });
    napoveda->setShortcut(QKeySequence(Qt::Key_F1));
    napoveda->setShortcutContext(Qt::WidgetShortcut);  // F1 itself: the application's filter
    // Named in both languages, each language by its own name, so that either finds it.
    auto* jazyk = servis->addMenu(QStringLiteral("&Jazyk / Language"));
    jazyk->setObjectName("Jazyk1");
    auto* languages = new QActionGroup(jazyk);
    for (const auto& [name, text, language] :
         {std::tuple{"JazykCestina1", "Čeština", Language::Czech},
          std::tuple{"JazykEnglish1", "English", Language::English}}) {
        QAction* action = addAction(jazyk, name, QString::fromUtf8(text),
                                    [this, language] { ChooseLanguage(language); });
        action->setCheckable(true);
        action->setChecked(language == TextLanguage());
        languages->addAction(action);
    }
    servis->addSeparator();
    addAction(servis, "UlozitKonfiguraci1", QTr("&Uložit konfiguraci do souboru…"),
              &TForm1::UlozitKonfiguraci1Click);
    addAction(servis, "ObnovitKonfiguraci1", QTr("&Obnovit konfiguraci ze souboru…"),
              &TForm1::ObnovitKonfiguraci1Click);
    addAction(servis, "KalibraceMeridlem1", QTr("&Kalibrace s měřidlem…"),
              &TForm1::KalibraceMeridlem1Click);
    qApp->installEventFilter(new HelpKey(this));
    addAction(menu, "Konec2", QTr("&Konec"), &TForm1::Konec2Click);

    auto* bar = statusBar();
    bar->setObjectName("StatusBar1");
    const int widths[4] = {140, 80, 120, 50};
    const char* texts[4] = {Tr(" Modul"), Tr(" Adresa"), Tr(" Rychlost"), ""};
    // The longest text each panel shows (an identification of 8 characters with its version,
    // address 255, 115200 Bd): where a language's words need more room, the panel is wider.
    const QString longest[4] = {QTrF(" Modul  {1}", QStringLiteral("VELTA-AO v.1.03")),
                                QTrF(" Adresa  {1}", QStringLiteral("255")),
                                QTrF(" Rychlost  {1}Bd", QStringLiteral("115200")), QString()};
    for (int i = 0; i < 4; ++i) {
        panels_[i] = new QLabel(QString::fromUtf8(texts[i]), bar);
        panels_[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // A framed label's text starts half an 'x' in from its frame.
        const QFontMetrics metrics = panels_[i]->fontMetrics();
        const int needed = metrics.horizontalAdvance(longest[i]) + 2 * panels_[i]->frameWidth() +
                           metrics.horizontalAdvance(QLatin1Char('x')) / 2;
        panels_[i]->setFixedWidth(std::max(widths[i], needed));
        // A text can be selected and copied, e.g. for a support e-mail.
        panels_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bar->addWidget(panels_[i]);
    }
    // The link as it is, after the panels above: which port and device, or that none works.
    linkPanel_ = new ElidingLabel(bar);
    linkPanel_->setObjectName("StatusBar1Panel4");
    linkPanel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    linkPanel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    linkPanel_->setMinimumWidth(60);
    bar->addWidget(linkPanel_, 1);
    // However narrow the window is made, the fixed panels never run into each other: it is
    // at least as wide as they, a short link panel and the size grip need.
    const int grip = QSizeGrip(nullptr).sizeHint().width();
    setMinimumWidth(bar->minimumSizeHint().width() + grip + 16);
    FormCreate();
}

TForm1::~TForm1() {
    // The monitor listens to the session, which goes before Qt deletes the child windows.
    delete monitor_.data();
    FormClose();
}

QString TForm1::PanelText(int panel) const {
    if (panel == 4) return static_cast<ElidingLabel*>(linkPanel_)->FullText();
    return panel >= 0 && panel < 4 ? panels_[panel]->text() : QString();
}

void TForm1::FormCreate() {
    data_.reset(new (std::nothrow) TData);
    if (!data_) {
        panels_[3]->setText(QTr(" Nelze vytvořit datové struktury programu"));
        return;
    }
    SetDataDefaults(*data_);
    LoadSettings(*data_, loadPath_.empty() ? settingsPath_ : loadPath_);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!centred_) {
        centred_ = true;
        CenterOnScreen(this);
        // The window manager announces the frame some time after the window is shown, however
        // long it takes; until it has, its announcement and each event that may come with it
        // (the window put into its frame moves it) look for it.
        frameWatch_ = std::make_unique<FrameWatch>(this, [this] { FitOuterSize(); });
        FitOuterSize();
    }
}

bool TForm1::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (!outerSized_ && centred_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowActivate:
            case QEvent::ActivationChange:
            case QEvent::WindowStateChange:
                FitOuterSize();
                break;
            default:
                break;
        }
    }
    return handled;
}

// 600 x 400 is the outer size, frame included: corrected once, when the frame is known.
void TForm1::FitOuterSize() {
    if (outerSized_) return;
    QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() <= 0 && frame.height() <= 0) {
        const QMargins announced = AnnouncedFrame(this);
        frame = QSize(announced.left() + announced.right(), announced.top() + announced.bottom());
    }
    if (frame.width() <= 0 && frame.height() <= 0) return;
    outerSized_ = true;
    resize(QSize(600, 400) - frame);
    // Centred by the outer size: Qt's frame geometry may not know the frame yet.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(300, 200));
    }
    QMetaObject::invokeMethod(
        this, [this] { frameWatch_.reset(); }, Qt::QueuedConnection);
}

// Modal to the main window only: the traffic monitor, a window of its own, stays usable
// while a dialog runs its exchanges.
void TForm1::RunModal(QDialog& dialog) {
    dialog.setWindowModality(Qt::WindowModal);
    emit dialogOpened(&dialog);
    dialog.exec();
}

template <typename Dialog>
void TForm1::OpenDialog() {
    if (!data_) return;
    Dialog dialog(this);
    dialog.SetSession(session_.get());
    dialog.SetData(data_.get());
    RunModal(dialog);
}

QString TForm1::LinkName(bool withDevice) const {
    if (!data_) return {};
    const TData& d = *data_;
    const InterfaceKindInfo* kind = KindInfo(d.InterfaceType);
    if (!kind) return {};
    if (kind->parameter == KindParameter::IpAddress)
        return Q(std::string(kind->settingsName) + " " + d.IpAddress + ":" +
                 std::to_string(d.UdpPort));
    QString name = Q(KindText(d, &InterfaceKindInfo::portKey));
    if (!withDevice) return name;
    // What the library opens: the variable's device first, then the chosen one.
    std::string device;
    if (const std::string variable = DeviceVariable(d); !variable.empty())
        if (const char* value = std::getenv(variable.c_str()); value && *value) device = value;
    if (device.empty()) device = ChosenDevice(d);
    return device.empty() ? name : name + QStringLiteral(" → ") + Q(device);
}

void TForm1::ShowLink() {
    if (!data_) return;
    static_cast<ElidingLabel*>(linkPanel_)
        ->SetFullText(data_->Connected ? QStringLiteral(" ") + LinkName(true) : QTr(" odpojeno"));
    if (auto* monitor = qobject_cast<TFormProvoz*>(monitor_.data()))
        monitor->SetLinkName(data_->InterfaceType, S(LinkName(false)));
}

void TForm1::Pipojen1Click() {
    if (!data_) return;
    OpenDialog<TFormPripojeni>();
    // No module is shown after a failed attempt: the old one no longer answers here.
    panels_[0]->setText(
        QTrF(" Modul  {1}", (data_->Connected ? Q(data_->ModuleIdent) : QString())));
    ShowLink();
    panels_[1]->setText(QTrF(" Adresa  {1}", QString::number(data_->ModuleAddress)));
    panels_[2]->setText(QTrF(" Rychlost  {1}Bd", QString::number(data_->BaudRate)));
}

// The connection dialog with the scan window open over it: a module taken there is connected
// in the dialog, and the status bar follows as after "Připojení".
void TForm1::HledatModuly1Click() {
    const auto opened = connect(this, &TForm1::dialogOpened, this, [](QDialog* dialog) {
        if (auto* form = qobject_cast<TFormPripojeni*>(dialog))
            QTimer::singleShot(0, form, &TFormPripojeni::ButtonHledatClick);
    });
    Pipojen1Click();
    disconnect(opened);
}

void TForm1::AdresaRychlost1Click() { OpenDialog<TForm12>(); }
void TForm1::NastavAOUT1Click() { OpenDialog<TForm4>(); }
void TForm1::Kalibracevstupu1Click() { OpenDialog<TFormKalibraceVystupu>(); }
void TForm1::OkamAOUT2Click() { OpenDialog<TForm3>(); }
void TForm1::Statusregistr1Click() { OpenDialog<TForm15>(); }

// Not modal: it stays open beside the dialogs; a second click brings it to the front. It has
// no parent window, since a dialog modal to the main window blocks the main window's own
// windows too; the main window deletes it.
void TForm1::MonitorKomunikace1Click() {
    if (!monitor_) {
        monitor_ = new TFormProvoz(*session_, nullptr);
        static_cast<TFormProvoz*>(monitor_.data())->SetSettingsPath(settingsPath_);
        ShowLink();
    }
    monitor_->show();
    monitor_->raise();
    monitor_->activateWindow();
}

void TForm1::UlozitKonfiguraci1Click() { OpenProfileDialog(true); }
void TForm1::ObnovitKonfiguraci1Click() { OpenProfileDialog(false); }

QString TForm1::ChooseProfileFile(bool save) {
    const QString filter = QTr("Profil modulu (*.json);;Všechny soubory (*)");
    if (save)
        return QFileDialog::getSaveFileName(this, QTr("Uložit konfiguraci do souboru"),
                                            QStringLiteral("modul.json"), filter);
    return QFileDialog::getOpenFileName(this, QTr("Obnovit konfiguraci ze souboru"), QString(),
                                        filter);
}

void TForm1::OpenProfileDialog(bool save) {
    if (!data_) return;
    const QString path = ChooseProfileFile(save);
    if (path.isEmpty()) return;
    TFormProfil dialog(this);
    dialog.SetSession(session_.get());
    dialog.SetData(data_.get());
    dialog.SetFile(save ? TFormProfil::Mode::Save : TFormProfil::Mode::Restore, path);
    RunModal(dialog);
}

// The instrument's entries are kept in the settings file the main window writes.
void TForm1::KalibraceMeridlem1Click() {
    if (!data_) return;
    TFormKalibraceMeridlem dialog(this);
    dialog.SetSession(session_.get());
    dialog.SetData(data_.get());
    dialog.SetSettingsPath(settingsPath_);
    RunModal(dialog);
}

// A whole line: its site record saved, checked later, a missing module replaced.
void TForm1::Instalace1Click() {
    if (!data_) return;
    TFormInstalace dialog(this);
    dialog.SetSession(session_.get());
    dialog.SetData(data_.get());
    dialog.SetSettingsPath(settingsPath_);
    RunModal(dialog);
}

void TForm1::Konec2Click() { close(); }

// A sequence still running on the session is let finish first; the window closes when the
// session has nothing left to do.
void TForm1::closeEvent(QCloseEvent* event) {
    if (!closed_ && !session_->Idle()) {
        event->ignore();
        if (closePending_) return;
        closePending_ = true;
        setWindowTitle(Caption() + QTr(kFinishingCaption));
        session_->Post([this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    closePending_ = false;
                    close();
                },
                Qt::QueuedConnection);
        });
        return;
    }
    FormClose();
    // The monitor has no parent: it goes with the main window, its place saved after the
    // connection's keys, so that a new file has them first.
    if (monitor_) monitor_->close();
    event->accept();
}

void TForm1::EndOnSignal() {
    endedBySignal_ = true;
    QCoreApplication::exit(0);
}

void TForm1::ChooseLanguage(Language language) {
    std::string error;
    if (SaveLanguage(settingsPath_, language, error) != 0) {
        ShowSettingsError(Q(error));
        return;
    }
    // The texts are chosen once at start: the windows open now keep theirs.
    const QString note =
        language == Language::English
            ? QStringLiteral("The program will be in English when it is next started.")
            : QString::fromUtf8("Program bude česky po příštím spuštění.");
    emit languageKept(note);
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("W_velta"), note,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TForm1::ShowSettingsError(const QString& text) {
    QMessageBox::warning(this, QStringLiteral("W_velta"), text);
}

void TForm1::FormClose() {
    if (closed_) return;
    closed_ = true;
    // Only when the window goes without being closed can a job still be running here.
    session_->WaitIdle();
    if (data_) {
        // Settings first, then the link; a failed save must not keep the link open.
        std::string error;
        if (SaveSettings(*data_, settingsPath_, error) != 0) {
            if (endedBySignal_)
                std::fprintf(stderr, "w_velta: %s\n",
                             TrF("Nastavení nebylo uloženo. {1}", error).c_str());
            else
                ShowSettingsError(QTrF("Nastavení nebylo uloženo.\n{1}", Q(error)));
        }
        if (HasLink(*data_)) {
            // The link belongs to the session's worker; closing it is quick.
            session_->Call<int>(
                [session = session_.get(), record = data_.get()] {
                    const int r = session->CloseLink();
                    session->WriteLinkState(*record);
                    return r;
                },
                kJobFailed);
        }
    }
    data_.reset();
}
