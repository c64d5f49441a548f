// Finding the word under the pointer: accessibility first (AT-SPI), then, when allowed, a capture
// of the strip around the pointer read by OCR. One long-lived lookup thread takes one request at
// a time; it holds the accessibility connection and the warm OCR engine.
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

enum class LookupStatus : qint32
{
    word = 0,
    noWord = 1,
    unsupported = 2,
    ownApp = 3,
};

struct LookupRequest
{
    // Screen position of the pointer, in device pixels.
    QPoint point;
    // OCR may be tried when accessibility finds no word.
    bool enhanced = false;
    // Our own windows (panel, toast) to paint over in a capture.
    QList<QRect> maskedRects;
};

struct LookupResult
{
    LookupStatus status = LookupStatus::unsupported;
    QString word;
    QPoint point;
    bool ocrTried = false;
};

class WordLookup : public QObject
{
    Q_OBJECT
public:
    explicit WordLookup(QObject *parent = nullptr);
    // Waits for a running request to finish, then stops the thread.
    ~WordLookup() override;

    // True when the top-level window under the point belongs to this process (by our own X
    // window ids or its _NET_WM_PID). UI thread.
    static bool isOwnWindowAt(QPoint point);
    // Whether OCR language data is present; creates no engine.
    static bool ocrAvailable();

    // Hands the request to the lookup thread; finished() follows on this object's thread. False
    // when it could not be handed over (then nothing follows).
    bool start(const LookupRequest &request);

Q_SIGNALS:
    void finished(const LookupResult &result);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
