// The OCR module: Tesseract behind three C entry points, loaded by the host on the first OCR lookup.
#include "host/plugins/screen_lookup/ocr_text.h"

#include <QImage>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>
#include <memory>

namespace {

// Tesseract asks OpenMP for four workers per recognition, which spin and wait for each other: on a
// busy machine a strip then takes seconds in place of tens of milliseconds. With no active levels
// every parallel region runs on the calling thread. Tesseract is the process's only OpenMP user.
void recogniseOnTheCallingThread()
{
    void *openMp = ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!openMp)
        return;
    if (auto *setLevels = reinterpret_cast<void (*)(int)>(::dlsym(openMp, "omp_set_max_active_levels")))
        setLevels(0);
    ::dlclose(openMp);
}

} // namespace

extern "C" Q_DECL_EXPORT void *quokkaOcrCreate(const QString &dataFolder, const QString &language)
{
    recogniseOnTheCallingThread();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(dataFolder.toLocal8Bit().constData(), language.toUtf8().constData(),
                  tesseract::OEM_LSTM_ONLY) != 0)
        return nullptr;
    // A strip of screen holds a few lines in no particular layout.
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetVariable("debug_file", "/dev/null");
    // Screen text is dark on light or light on dark line by line; the second pass over each line
    // inverted doubles the time for little gain on rendered text.
    api->SetVariable("tessedit_do_invert", "0");
    return api.release();
}

extern "C" Q_DECL_EXPORT void quokkaOcrDestroy(void *engine)
{
    delete static_cast<tesseract::TessBaseAPI *>(engine);
}

extern "C" Q_DECL_EXPORT bool quokkaOcrRecognise(void *engine, const QImage &image, int deadlineMs,
                                                 QList<OcrLine> *lines)
{
    auto *api = static_cast<tesseract::TessBaseAPI *>(engine);
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    api->SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    // Screen text at twice its logical size: about 192 dots per inch.
    api->SetSourceResolution(192);
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(deadlineMs);
    const bool recognised = api->Recognize(&monitor) == 0 && !monitor.deadline_exceeded();
    if (recognised) {
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it && !it->Empty(tesseract::RIL_WORD)) {
            do {
                if (lines->isEmpty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                    lines->append(OcrLine{});
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!text || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
                    continue;
                lines->last().words.append(
                    OcrWord{QString::fromUtf8(text.get()), QRectF(left, top, right - left, bottom - top)});
            } while (it->Next(tesseract::RIL_WORD));
        }
    }
    api->Clear();
    return recognised;
}
