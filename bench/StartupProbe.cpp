// Start-up probe for the benchmark: the program's own start (application, main window,
// show) until the window is exposed, then one line "exposed <microseconds> <peak kB>".
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdio>

#include "shell/Hlavni.h"
#include "ui/FormKit.h"

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    if (argc < 2) {
        std::fprintf(stderr, "usage: velta_bench_start SETTINGS_FILE\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("W_velta"));
    ApplyProgramFont();

    TForm1 form(argv[1]);
    form.show();
    // Bounded: an offscreen window is exposed within a few event rounds.
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();  // its first paint
    const long long us = clock.nsecsElapsed() / 1000;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!form.windowHandle() || !form.windowHandle()->isExposed()) return 1;
    std::printf("exposed %lld %ld\n", us, usage.ru_maxrss);
    std::fflush(stdout);
    return 0;
}
