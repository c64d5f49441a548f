// Hands the host the appearance map whenever the application's theme or language changes, once per
// change: the map's JSON text is compared with the last one sent, and the send waits for the frame
// that shows the change.
#pragma once

#include <QObject>
#include <QString>

class ScreenLookupAppearanceBridge : public QObject
{
    Q_OBJECT
public:
    explicit ScreenLookupAppearanceBridge(QObject *parent = nullptr);

    // Builds the map now and sends it after the frame when it differs from the last one.
    void rebuild();
    const QString &lastSent() const { return m_last; }

private:
    QString m_last;
};
