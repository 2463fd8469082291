// "Nápověda" (F1): the README's section for the window in use, in a window of its own that
// stays usable beside the dialogs.
#pragma once

#include <QObject>
#include <QString>

class QTextBrowser;

// The heading of the README's section for a window (by its object name); the README's title
// for a window without a section of its own.
QString HelpHeading(const QString& windowName);

// The section under heading (up to the next heading of the same or a higher level), as
// Markdown; empty when the README has no such heading.
QString HelpSection(const QString& readme, const QString& heading);

// Shows the section for windowName in the help window, which it opens when needed.
QTextBrowser* ShowHelp(const QString& windowName);

// F1 anywhere in the program, a dialog included, opens the help of the active window.
class HelpKey : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
