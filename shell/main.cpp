// W_velta: configuration and service tool for a VELTA analog output module.
#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Settings.h"
#include "base/Version.h"
#include "platform/File.h"
#include "platform/Signals.h"
#include "shell/Hlavni.h"
#include "shell/Language.h"
#include "ui/FormKit.h"
#include "ui/Text.h"

namespace {

// A logout (SIGHUP) or a kill (SIGTERM) ends the program as closing its window does, settings
// saved. The handler only writes a byte into a pipe; the event loop does the rest.
void EndOnSignals(QApplication& app, TForm1& form) {
    using velta::platform::Signal;
    const int readEnd = velta::platform::SignalPipe({Signal::Terminate, Signal::HangUp});
    if (readEnd < 0) return;
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, readEnd] {
        velta::platform::DrainSignalPipe(readEnd);
        form.EndOnSignal();
    });
}

}  // namespace

int main(int argc, char** argv) {
    const Language language = ChosenLanguage(argc, argv, SettingsLoadPath());
    const std::string localeDir = LocaleDirBeside(velta::platform::ExecutablePath());
    // The texts of --help and of a missing display already in the chosen language; Qt's
    // application sets the locale again below.
    UseTextLanguage(language, localeDir);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("W_velta %s\n", ProgramVersionLine().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("%s\n", TrF("Použití: w_velta [--version] [--help]\n"
                                    "Konfigurace a servis modulu VELTA se čtyřmi analogovými "
                                    "výstupy.\n"
                                    "Nastavení připojení: {1}",
                                    DefaultSettingsPath())
                                    .c_str());
            return 0;
        }
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool headless = platform && *platform;
    if (!headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fputs(
            Tr("w_velta: není k dispozici žádný displej (proměnná DISPLAY ani WAYLAND_DISPLAY).\n"
               "Spusťte program v grafickém prostředí, nebo bez něj přes Xvfb:\n"
               "    xvfb-run -a ./run\n"),
            stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("W_velta"));
    UseTextLanguage(language, localeDir);
    ApplyProgramFont();
    ApplyProgramLanguage();
    ApplyToolTipWrapping();

    TForm1 form(DefaultSettingsPath(), nullptr, SettingsLoadPath());
    form.show();
    EndOnSignals(app, form);
    return QApplication::exec();
}
