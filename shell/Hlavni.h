// The main window: owns the one TData record, opens the dialogs from its menu and shows the
// connected module in its status bar.
#pragma once

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <array>
#include <memory>
#include <string>

#include "base/Dekl.h"
#include "link/ModuleSession.h"

class FrameWatch;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // settingsPath: the settings file written at closing, and read at creation unless
    // loadPath names another one (a preset beside a read-only installation).
    explicit TForm1(std::string settingsPath, QWidget* parent = nullptr, std::string loadPath = {});
    ~TForm1() override;

    TData* Data() const { return data_.get(); }
    // The one module session every dialog talks through.
    ModuleSession& Session() const { return *session_; }
    QString PanelText(int panel) const;
    // The traffic monitor while it is open.
    QWidget* TrafficMonitor() const { return monitor_; }
    const std::string& SettingsPath() const { return settingsPath_; }
    // Ends the program for a signal (a logout, a kill): every event loop, an open dialog's
    // too, is left, and the window's end saves the settings as a close does. A save that
    // fails says so on standard error, since nobody may be there to answer a message box.
    void EndOnSignal();

public slots:
    void Pipojen1Click();
    void HledatModuly1Click();
    void AdresaRychlost1Click();
    void NastavAOUT1Click();
    void Kalibracevstupu1Click();
    void OkamAOUT2Click();
    void Statusregistr1Click();
    void UlozitKonfiguraci1Click();
    void ObnovitKonfiguraci1Click();
    void KalibraceMeridlem1Click();
    void Instalace1Click();
    void Konec2Click();
    // Service tools beside the dialogs.
    void MonitorKomunikace1Click();

signals:
    // A dialog was created and is about to be shown modally (lets tests drive it).
    void dialogOpened(QDialog* dialog);
    // The language chosen in the menu was kept (it takes effect at the next start).
    void languageKept(const QString& note);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    // Tells the user that the settings could not be written; tests replace it.
    virtual void ShowSettingsError(const QString& text);
    // The profile file to save to or restore from, from a file dialog; empty when cancelled.
    // Tests replace it.
    virtual QString ChooseProfileFile(bool save);
    // Keeps the language chosen in the menu for the next start and says so.
    void ChooseLanguage(Language language);

private:
    void FormCreate();
    void FormClose();
    void RunModal(QDialog& dialog);
    // The link's own name: "COM1", "COM1 → /dev/ttyUSB0" with its device, "RB-340 IP:port".
    QString LinkName(bool withDevice) const;
    void ShowLink();
    template <typename Dialog>
    void OpenDialog();
    void OpenProfileDialog(bool save);

    std::string settingsPath_;
    std::string loadPath_;
    std::unique_ptr<ModuleSession> session_;
    std::unique_ptr<TData> data_;
    std::array<QLabel*, 4> panels_{};
    QLabel* linkPanel_ = nullptr;
    QPointer<QWidget> monitor_;
    bool closed_ = false;
    bool endedBySignal_ = false;
    bool closePending_ = false;
    bool centred_ = false;
    bool outerSized_ = false;
    std::unique_ptr<FrameWatch> frameWatch_;
    void FitOuterSize();
};
