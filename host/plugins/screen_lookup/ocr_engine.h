// The OCR engine (Tesseract) behind the OCR module, loaded on first use: linked into the host, the
// engine and its libraries would load at every start. One engine lives on the lookup thread.
#pragma once

#include "host/plugins/screen_lookup/ocr_text.h"

#include <QImage>
#include <QStringList>

#include <optional>

class OcrEngine
{
public:
    OcrEngine() = default;
    ~OcrEngine();
    OcrEngine(const OcrEngine &) = delete;
    OcrEngine &operator=(const OcrEngine &) = delete;

    // Where the language data is read from: TESSDATA_PREFIX, else the system's folder.
    static QString dataFolder();
    // English when its data is there, else the first of the user's languages with data
    // (e.g. "ja-JP" reads with "jpn"); empty when none.
    static QString languageFor(const QString &dataFolder, const QStringList &uiLanguages);
    // Whether an engine could be made, judged from the language data present; makes none.
    static bool available();

    // Makes the engine on first use; false when there is no language data or no module.
    bool ensureReady();
    // The engine's language ("eng", "jpn", ...); empty before it is ready.
    QString language() const { return m_language; }
    // The recognised lines, or none when recognition failed or ran past the deadline.
    std::optional<QList<OcrLine>> recognise(const QImage &image, int deadlineMs);

private:
    void *m_engine = nullptr;
    QString m_language;
    bool m_failed = false;
};
