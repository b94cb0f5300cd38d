#include "ui/URLPanelDialog.h"

#include "airplay/URLPanel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString heading(URLPanel::Purpose purpose)
{
    switch (purpose) {
    case URLPanel::Purpose::Pin:
        return QStringLiteral("Enter the PIN shown on your Apple TV.");
    case URLPanel::Purpose::Password:
        return QStringLiteral("Enter your Apple TV's password.");
    case URLPanel::Purpose::PinOrPassword:
        break;
    }
    return QStringLiteral("Enter the PIN shown on your Apple TV, or its password.");
}

} // namespace

URLPanelDialog::URLPanelDialog(URLPanel& panel, QWidget* parent)
    : QDialog(parent), m_panel(panel), m_field(new QLineEdit(panel.urlField, this)), m_hint(new QLabel(this)),
      m_reveal(new QToolButton(this)), m_submit(new QPushButton(QStringLiteral("Submit"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("urlPanel"));
    setWindowTitle(QStringLiteral("Orvanta"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(360);

    auto* title = new QLabel(heading(panel.purpose), this);
    title->setObjectName(QStringLiteral("urlPanelHeading"));
    title->setWordWrap(true);
    QFont headingFont = title->font();
    headingFont.setBold(true);
    title->setFont(headingFont);

    m_field->setObjectName(QStringLiteral("urlField"));
    m_field->setPlaceholderText(panel.purpose == URLPanel::Purpose::Pin ? QStringLiteral("PIN")
                                : panel.purpose == URLPanel::Purpose::Password
                                    ? QStringLiteral("Password")
                                    : QStringLiteral("PIN or password"));
    // What is typed is a secret: masked unless the user asks to see it.
    m_field->setEchoMode(QLineEdit::Password);
    m_reveal->setObjectName(QStringLiteral("revealButton"));
    m_reveal->setText(QStringLiteral("Show"));
    m_reveal->setToolTip(QStringLiteral("Show what is typed"));
    m_reveal->setCheckable(true);
    m_reveal->setFocusPolicy(Qt::NoFocus);
    m_hint->setObjectName(QStringLiteral("urlPanelHint"));
    m_hint->setText(QStringLiteral("Press Submit to send it."));
    m_hint->setWordWrap(true);
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, hintPalette.color(QPalette::PlaceholderText));
    m_hint->setPalette(hintPalette);
    m_hint->setVisible(false);

    // Return is the panel's to judge: neither button answers it by default.
    for (QPushButton* button : {m_submit, m_cancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_submit->setObjectName(QStringLiteral("submitButton"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_submit->setEnabled(!m_field->text().isEmpty());

    auto* entry = new QHBoxLayout;
    entry->addWidget(m_field, 1);
    entry->addWidget(m_reveal);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addLayout(entry);
    layout->addWidget(m_hint);
    layout->addLayout(buttons);

    connect(m_reveal, &QToolButton::toggled, this, [this](bool shown) {
        m_field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        m_reveal->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
        m_reveal->setToolTip(shown ? QStringLiteral("Hide what is typed")
                                   : QStringLiteral("Show what is typed"));
    });

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_panel.urlField = text;
        m_submit->setEnabled(!text.isEmpty());
        m_hint->setVisible(false);
    });
    connect(m_submit, &QPushButton::clicked, this, [this] { m_panel.onOpenUrl(); });
    connect(m_cancel, &QPushButton::clicked, this, &URLPanelDialog::reject);
    connect(&m_panel, &URLPanel::modalRunEnded, this, &QDialog::done);
}

void URLPanelDialog::reject()
{
    m_panel.onCancel();
}

void URLPanelDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
    bool ended = false;
    const auto connection = connect(&m_panel, &URLPanel::modalRunEnded, this, [&ended] { ended = true; });
    m_panel.controlTextDidEndEditing(true);
    disconnect(connection);
    if (!ended && !m_field->text().isEmpty()) {
        m_hint->setVisible(true);
    }
}
