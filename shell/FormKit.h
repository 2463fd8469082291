// Small helpers the windows share: controls placed at fixed positions with their names,
// status texts shown and repainted at once, and text conversions.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <string>

#include "shell/StatusSink.h"

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toUtf8().toStdString(); }

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y);
QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, int width);
QComboBox* MakeCombo(QWidget* parent, const char* name, int x, int y, int width,
                     const QStringList& items);
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y,
                        int width = 75, int height = 25);

// A status bar along the bottom of a fixed-size dialog with one text panel; gives the panel.
QLabel* MakeDialogStatusBar(QWidget* dialog, int panelWidth, bool sizeGrip = false);

// The program's font: the platform's sans font at 8 points, the size the windows are laid
// out for. Set once on the application before the first window.
void ApplyProgramFont();

// Gives a dialog a fixed client size and the system menu without resizing.
void FixDialogSize(QWidget* dialog, int width, int height);
void CenterOnScreen(QWidget* window);

// Shows each text in a label at once; lets pending events run between requests.
class LabelSink : public StatusSink {
public:
    explicit LabelSink(QLabel* label) : label_(label) {}
    void Status(const std::string& text) override;
    void ProcessEvents() override;
    void Wait(int ms) override;

private:
    QLabel* label_;
};
