// SPDX-License-Identifier: GPL-3.0-or-later
// Another X client for the paste tests: a text field that takes the keyboard focus, says
// "ready" once it has it, prints "chord:" and the keysym (hex) of each key pressed with
// Control, and "text:" and its content whenever that changes.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextStream>
#include <QWindow>

namespace {

class ChordPrinter final : public QObject
{
public:
    explicit ChordPrinter(QTextStream& out)
        : m_out(out)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() == Qt::ControlModifier)
                m_out << "chord:" << QString::number(key->nativeVirtualKey(), 16) << Qt::endl;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTextStream& m_out;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QLineEdit field;
    ChordPrinter chords(out);
    field.installEventFilter(&chords);
    QObject::connect(&field, &QLineEdit::textChanged, [&](const QString& text) { out << "text:" << text << Qt::endl; });
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow* window) {
        if (window)
            out << "ready" << Qt::endl;
    });
    field.show();
    field.activateWindow();
    return app.exec();
}
