#include "shell/FormKit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int width) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(x, y, width, 21);
    return edit;
}

QComboBox* MakeCombo(QWidget* parent, const char* name, int x, int y, int width,
                     const QStringList& items) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->addItems(items);
    combo->setGeometry(x, y, width, 21);
    return combo;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y,
                        int width, int height) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setGeometry(x, y, width, height);
    return button;
}

QLabel* MakeDialogStatusBar(QWidget* dialog, int panelWidth, bool sizeGrip) {
    auto* bar = new QStatusBar(dialog);
    bar->setObjectName("StatusBar1");
    bar->setSizeGripEnabled(sizeGrip);
    const int height = 19;
    bar->setGeometry(0, dialog->height() - height, dialog->width(), height);
    auto* panel = new QLabel(QStringLiteral(" "), bar);
    panel->setObjectName("StatusBar1Panel0");
    panel->setFixedWidth(panelWidth);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addWidget(panel);
    return panel;
}

void FixDialogSize(QWidget* dialog, int width, int height) {
    dialog->setFixedSize(width, height);
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    window->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void LabelSink::Status(const std::string& text) {
    label_->setText(Q(text));
    label_->repaint();
}

void LabelSink::ProcessEvents() { QCoreApplication::processEvents(); }

void LabelSink::Wait(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

void ApplyProgramFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    QApplication::setFont(font);
}
