// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/step_row.h"

#include "setup/setup_style.h"
#include "setup/step_icon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace voxlet {

namespace {

// Lays out one step and shows whatever content it is given. The constructor builds the fixed parts
// and ends with a first setContent; later calls update the icon, texts and progress in place.
// Existing buttons and the switch are rebuilt by showAccessory only when their texts or presence
// change, so repeated updates during a download don't replace a control the user is pressing.
// Clicks are answered from m_content, whatever it holds by then.
constexpr int progressSteps = 1000;

QStringList buttonTexts(const StepRow::Content& content)
{
    QStringList texts;
    for (const StepButton& button : content.buttons)
        texts.append(button.text);
    return texts;
}

// Actions can't be compared, and needn't be: clicks look them up in the current content. The
// switch's on state is left out because setContent sets it in place.
bool sameControls(const StepRow::Content& a, const StepRow::Content& b)
{
    return buttonTexts(a) == buttonTexts(b) && a.toggle.has_value() == b.toggle.has_value();
}

} // namespace

StepRow::StepRow(QWidget* parent)
    : QWidget(parent)
    , m_icon(new StepIcon)
    , m_title(new QLabel)
    , m_detail(new QLabel)
    , m_progressBox(new QWidget)
    , m_progress(new QProgressBar)
    , m_gap(new QSpacerItem(0, 0))
    , m_accessory(new QHBoxLayout)
{
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    // Titles and details can carry texts from outside (error messages): never rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    dim(m_detail);
    m_progress->setRange(0, progressSteps);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);

    auto* progressBox = new QVBoxLayout(m_progressBox);
    progressBox->setContentsMargins(0, 2, 0, 0);
    progressBox->addWidget(m_progress);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(m_title);
    text->addWidget(m_detail);
    text->addWidget(m_progressBox);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addLayout(text, 1);
    row->addItem(m_gap);
    row->addLayout(m_accessory);
    // The controls sit level with the title; among themselves they are centred.
    row->setAlignment(m_accessory, Qt::AlignTop);

    setContent({});
}

void StepRow::setContent(Content content)
{
    const bool rebuildControls = !sameControls(m_content, content) || m_accessory->isEmpty();
    m_content = std::move(content);
    m_icon->setState(m_content.state);
    m_title->setText(m_content.title);
    m_detail->setText(m_content.detail);
    // A screen reader names the row when focus enters one of its controls.
    setAccessibleName(m_content.title);
    setAccessibleDescription(m_content.detail);
    m_progressBox->setVisible(m_content.progress.has_value());
    if (m_content.progress)
        m_progress->setValue(int(std::clamp(*m_content.progress, 0.0, 1.0) * progressSteps));
    if (rebuildControls)
        showAccessory();
    else if (m_content.toggle)
        findChild<QCheckBox*>()->setChecked(m_content.toggle->on);
}

// Controls call the row's current content, so a row updated in place keeps working buttons.
void StepRow::showAccessory()
{
    while (QLayoutItem* item = m_accessory->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // A control may be the one whose click led here.
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which doesn't own its widget, so both have to be
        // released.
        delete item;
    }
    for (qsizetype i = 0; i < m_content.buttons.size(); ++i) {
        auto* button = new QPushButton(m_content.buttons[i].text);
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (i < m_content.buttons.size() && m_content.buttons[i].action)
                m_content.buttons[i].action();
        });
        m_accessory->addWidget(button, 0, Qt::AlignVCenter);
        // Children added after the row is on screen are hidden until shown.
        button->show();
    }
    if (m_content.toggle) {
        auto* toggle = new QCheckBox;
        toggle->setChecked(m_content.toggle->on);
        toggle->setAccessibleName(m_content.title);
        // clicked, unlike toggled, isn't emitted by setChecked, so an update from setContent
        // doesn't call set again.
        connect(toggle, &QCheckBox::clicked, this, [this](bool on) {
            if (m_content.toggle && m_content.toggle->set)
                m_content.toggle->set(on);
        });
        m_accessory->addWidget(toggle, 0, Qt::AlignVCenter);
        toggle->show();
    }
    // 8 points between the text and its controls; a row without controls keeps its whole inset.
    m_gap->changeSize(m_accessory->isEmpty() ? 0 : 8 - layout()->spacing(), 0);
    // A spacer's new size counts only once the layout drops its cached sizes.
    layout()->invalidate();
}

void StepRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    // 5% of the text colour, which gives a faint fill on light and dark palettes alike.
    fill.setAlphaF(0.1f * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace voxlet
