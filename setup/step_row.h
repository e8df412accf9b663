// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QSpacerItem;
class QLabel;
class QProgressBar;

namespace voxlet {

class StepIcon;

struct StepButton
{
    QString text;
    std::function<void()> action;
};

// A switch without a visible label; `set` is called with the state the user chose.
struct StepSwitch
{
    bool on = false;
    std::function<void(bool)> set;
};

// One step of the setup window: an icon for its state, a title, a detail that wraps, an
// optional progress bar, and trailing controls.
class StepRow : public QWidget
{
    Q_OBJECT
public:
    enum class State
    {
        done,
        working,
        problem,
        optional,
        waiting
    };

    struct Content
    {
        State state = State::waiting;
        QString title;
        QString detail;
        std::optional<double> progress;
        QList<StepButton> buttons;
        std::optional<StepSwitch> toggle;
    };

    explicit StepRow(QWidget* parent = nullptr);

    const Content& content() const { return m_content; }
    void setContent(Content content);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showAccessory();

    Content m_content;
    StepIcon* m_icon;
    QLabel* m_title;
    QLabel* m_detail;
    QWidget* m_progressBox;
    QProgressBar* m_progress;
    QSpacerItem* m_gap;
    QHBoxLayout* m_accessory;
};

} // namespace voxlet
