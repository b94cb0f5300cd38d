#pragma once

#include <QSettings>
#include <QVariant>
#include <QVariantMap>

// The user-defaults store: QSettings of organisation and application "Orvanta", with
// registered defaults that answer for keys never written (they are not stored).
class UserDefaults
{
public:
    UserDefaults();

    void registerDefaults(const QVariantMap& defaults);
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    bool contains(const QString& key) const;

    // Writes pending changes to disk; false when they could not be written (the file or its
    // folder cannot be written, or the file is damaged).
    bool synchronize();

    // The file that holds the user defaults.
    QString fileName() const { return m_settings.fileName(); }

private:
    QSettings m_settings;
    QVariantMap m_registered;
};
