/*
 * Decodes the first audio stream of a file to mono float samples at the resampler's target rate
 * and writes them to a file. FFmpeg reads through callbacks on a FileReadStream. The calling
 * thread decodes each packet and mixes the frames to mono; full batches go to a second thread,
 * which resamples and writes them in order. finish must run before the sample count is read, and
 * the output replaces its target only at the last step, so earlier failures and cancellation leave
 * the target alone.
 */
#include "host/platform/pcm_decoder.h"

#include "host/platform/file_read_stream.h"
#include "host/platform/resampler.h"
#include "platform/audio_content_type.h"
#include "platform/durable_file.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// Samples are written straight from memory, so a big-endian machine would produce a file with
// swapped bytes.
static_assert(std::endian::native == std::endian::little, "the PCM file is written in native byte order");

namespace {

constexpr int kSniffBytes = 65536;
constexpr int kIoBufferBytes = 65536;
// One mebibyte, which is room for 262144 float samples.
constexpr size_t kOutputBufferBytes = 1 << 20;
// Mono samples gathered before they go to the resampler: large enough that one round of the
// resampler can be shared by several threads. The output does not depend on this size.
constexpr size_t kMonoBatch = 1 << 17;

QString avErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

// "<call> <error text> (<code>)": the failing call by name, then FFmpeg's own words and code.
QString callError(const char *call, int avError)
{
    return QString::fromLatin1(call) + QLatin1Char(' ') + avErrorText(avError) + QStringLiteral(" (") +
           QString::number(avError) + QLatin1Char(')');
}

// Takes the error as an argument because the calls made here to build the text could change errno.
// Error 2 from open reads "open No such file or directory (errno 2)" in an English locale.
QString errnoError(const char *call, int error)
{
    return QString::fromLatin1(call) + QLatin1Char(' ') + QString::fromLocal8Bit(std::strerror(error)) +
           QStringLiteral(" (errno ") + QString::number(error) + QLatin1Char(')');
}

// The output file: written beside the target and renamed over it once complete, so a failed or
// cancelled decode leaves what was there before. Never through a link, and only over a regular file.
struct PcmOutputFile
{
    explicit PcmOutputFile(const QString &path)
        : file(path, kOutputBufferBytes, 0600)
    {}

    bool create()
    {
        struct stat st;
        // lstat looks at the link itself, so a link fails the regular-file test even when it
        // points at a regular file. A target that does not exist yet makes lstat fail and is
        // allowed.
        if (::lstat(QFile::encodeName(file.path()).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return false;
        return file.open();
    }
    bool close() { return file.commit(); }

    qk::DurableFile file;
};

struct FormatCloser
{
    void operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
};
struct IoCloser
{
    void operator()(AVIOContext *io) const
    {
        // FFmpeg may have replaced the buffer given to avio_alloc_context, so the current one is
        // freed through the context. avio_context_free does not free it.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecCloser
{
    void operator()(AVCodecContext *ctx) const { avcodec_free_context(&ctx); }
};
struct PacketCloser
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FrameCloser
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct SwrCloser
{
    void operator()(SwrContext *s) const { swr_free(&s); }
};

int readPacket(void *opaque, uint8_t *buffer, int size)
{
    const int64_t got = static_cast<FileReadStream *>(opaque)->read(buffer, size);
    // The stream returns a negative errno; FFmpeg wants its own error form, which AVERROR makes
    // from the positive number.
    if (got < 0)
        return AVERROR(int(-got));
    // FFmpeg expects an explicit end-of-file code from a read callback, not zero bytes.
    if (got == 0)
        return AVERROR_EOF;
    return int(got);
}

int64_t seekPacket(void *opaque, int64_t offset, int whence)
{
    auto *stream = static_cast<FileReadStream *>(opaque);
    // This is a question about the size, not a move, so the position must stay where it is.
    if (whence & AVSEEK_SIZE)
        return stream->size();
    // AVSEEK_FORCE is only a hint added to whence. Left in, it would match none of the stream's
    // cases and the seek would fail with EINVAL.
    const int64_t result = stream->seek(offset, whence & ~AVSEEK_FORCE);
    return result < 0 ? AVERROR(int(-result)) : result;
}

bool isInt16(int format)
{
    return format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P;
}
bool isFloat(int format)
{
    return format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
}

// The mean of planar float channels: per frame a sum from zero in channel order, divided by the
// channel count, eight frames at a time as vector lanes (the same operations, so the same bits), on
// AVX2 where the processor has it.
__attribute__((target_clones("avx2", "default"))) void mixFloatPlanes(uint8_t *const *planes, int channels,
                                                                      int frames, float *mono)
{
    using Block = float __attribute__((vector_size(8 * sizeof(float))));
    const float divisor = float(channels);
    int i = 0;
    // With 20 frames the blocks start at 0 and 8, and the loop below handles frames 16 to 19.
    for (; i + 8 <= frames; i += 8) {
        Block sum = {};
        for (int c = 0; c < channels; ++c) {
            Block v;
            // Copied with memcpy because a plane at offset i need not have the alignment that a
            // Block requires.
            std::memcpy(&v, reinterpret_cast<const float *>(planes[c]) + i, sizeof v);
            sum = sum + v;
        }
        sum = sum / divisor;
        std::memcpy(mono + i, &sum, sizeof sum);
    }
    for (; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += reinterpret_cast<const float *>(planes[c])[i];
        mono[i] = sum / divisor;
    }
}

// The current format of the decoded stream and the pieces that follow it.
struct StreamFormat
{
    int sampleRate = 0;
    int channels = 0;
    int sampleFormat = AV_SAMPLE_FMT_NONE;
    // Owns its contents: uninitialise it before copying another layout in, and once more at the
    // end.
    AVChannelLayout layout{};
    // False until the first frame is accepted. It also picks the wording of errors, "output type"
    // at first and "type change" later.
    bool known = false;
};

// Runs tasks one after the other, in order, on a thread of its own, at most two waiting: the
// resampling of one batch overlaps the decoding of the next, and the output stays the same bits
// (one resampler, fed in order).
class SerialLane
{
public:
    SerialLane()
        : m_thread([this] { run(); })
    {}
    // Stopping does not discard work: run returns only once the queue is empty, so tasks already
    // posted still run before the join ends.
    ~SerialLane()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void post(std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        // The running task has already left the queue, so up to three batches can exist on the
        // lane. Beyond that the poster blocks, which bounds memory when resampling is slower than
        // decoding.
        m_changed.wait(lock, [this] { return m_tasks.size() < 2; });
        m_tasks.push_back(std::move(task));
        // Posters, the worker and drain all wait on one condition variable, so waking a single
        // thread could wake the wrong one.
        m_changed.notify_all();
    }
    // Returns once every task posted so far has run.
    void drain()
    {
        std::unique_lock lock(m_mutex);
        // An empty queue is not enough, because a task is taken off it before it runs; m_busy
        // covers that gap.
        m_changed.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_tasks.empty())
                return; // stopped, nothing left
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
            m_changed.notify_all();
            // The task runs unlocked so that the decoding thread can queue the next batch
            // meanwhile.
            lock.unlock();
            task();
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_busy = false;
    bool m_stop = false;
    // Declared last so that the mutex, the condition variable, the queue and the flags exist
    // before run starts using them.
    std::thread m_thread;
};

class Decoder
{
public:
    explicit Decoder(qk::DurableFile &out)
        : m_out(out)
    {
        // Called while a lane task runs. After the first failed write the rest is dropped, so
        // m_written counts only samples the file accepted, and the decoding loop stops when it
        // sees the flag.
        m_sink = [this](const float *samples, int64_t count) {
            if (m_writeFailed)
                return;
            if (m_out.write(samples, sizeof(float) * size_t(count)))
                m_written += count;
            else
                m_writeFailed = true;
        };
    }
    ~Decoder() { av_channel_layout_uninit(&m_format.layout); }

    // Takes one decoded frame; returns an error outcome when its format cannot be read.
    std::optional<DecodeOutcome> take(const AVFrame *frame)
    {
        const int rate = frame->sample_rate;
        const int channels = frame->ch_layout.nb_channels;
        const int format = frame->format;
        const bool change = m_format.known;
        if (rate <= 0 || channels <= 0 || format < 0) {
            return DecodeOutcome::failure(QStringLiteral("unsupported_format"),
                                          QString::fromLatin1(change ? "type change " : "output type ") +
                                              callError("avcodec_receive_frame", AVERROR_INVALIDDATA));
        }
        // The format is compared on every frame, since a stream may change its rate, channels or
        // sample type midway.
        if (!m_format.known || rate != m_format.sampleRate || channels != m_format.channels ||
            format != m_format.sampleFormat ||
            av_channel_layout_compare(&frame->ch_layout, &m_format.layout) != 0) {
            // Only the rate matters to the resampler. Going from 44100 Hz stereo to 44100 Hz mono
            // keeps it, and the mono batch simply continues; going to 48000 Hz needs a new one.
            if (!m_resampler || rate != m_resampler->sourceRate()) {
                if (m_resampler) {
                    // A new rate: the old resampler's tail belongs to the audio before the change.
                    feedBatch();
                    // The task holds its own reference, so the old resampler lives until its flush
                    // has run, although m_resampler is replaced just below. The batch must be
                    // posted first, or its samples would reach the new resampler at the wrong
                    // rate.
                    m_lane.post([this, old = m_resampler] { old->flush(m_sink); });
                }
                m_resampler = makeResampler(rate);
            }
            m_format.sampleRate = rate;
            m_format.channels = channels;
            m_format.sampleFormat = format;
            av_channel_layout_uninit(&m_format.layout);
            av_channel_layout_copy(&m_format.layout, &frame->ch_layout);
            m_format.known = true;
            // The converter was set up for the previous format. Without one, the frame goes
            // straight to mixInto, which handles only 16-bit integer and float samples.
            m_swr.reset();
            if (!isInt16(format) && !isFloat(format)) {
                // Other sample formats become interleaved float at the same rate; no rate change here.
                SwrContext *swr = nullptr;
                int error = swr_alloc_set_opts2(&swr, &m_format.layout, AV_SAMPLE_FMT_FLT, rate,
                                                &m_format.layout, AVSampleFormat(format), rate, 0, nullptr);
                if (error >= 0)
                    error = swr_init(swr);
                if (error < 0) {
                    swr_free(&swr);
                    return DecodeOutcome::failure(
                        QStringLiteral("unsupported_format"),
                        QString::fromLatin1(change ? "type change " : "output type ") +
                            callError("swr_init", error));
                }
                m_swr.reset(swr);
            }
        }
        const int frames = frame->nb_samples;
        if (frames <= 0)
            return std::nullopt;
        if (m_swr) {
            // Interleaved output needs one buffer of frames times channels: 1024 stereo frames
            // take 2048 floats.
            m_converted.resize(size_t(frames) * size_t(channels));
            uint8_t *outData[1] = {reinterpret_cast<uint8_t *>(m_converted.data())};
            const int got = swr_convert(m_swr.get(), outData, frames,
                                        const_cast<const uint8_t **>(frame->extended_data), frames);
            if (got < 0) {
                return DecodeOutcome::failure(QStringLiteral("decode_failed"), callError("swr_convert", got));
            }
            for (int i = 0; i < got; ++i)
                m_mono.push_back(mixFloatFrame(m_converted.data() + size_t(i) * size_t(channels), channels));
            m_decodedFrames += got;
        } else {
            mixInto(frame, frames, channels, format);
            m_decodedFrames += frames;
        }
        if (m_mono.size() >= kMonoBatch)
            feedBatch();
        return std::nullopt;
    }

    void finish()
    {
        // No resampler means that no frame was ever accepted, so there is nothing to flush.
        if (m_resampler) {
            feedBatch();
            m_lane.post([this, last = m_resampler] { last->flush(m_sink); });
        }
        // After this the lane is idle, so m_written can be read without a lock and the write flag
        // is final.
        m_lane.drain();
    }

    bool writeFailed() const { return m_writeFailed; }
    int64_t written() const { return m_written; }
    int64_t decodedFrames() const { return m_decodedFrames; }
    const StreamFormat &format() const { return m_format; }

private:
    void mixInto(const AVFrame *frame, int frames, int channels, int format)
    {
        const bool planar = av_sample_fmt_is_planar(AVSampleFormat(format));
        // New samples go after those already waiting, as a batch usually spans several frames.
        const size_t base = m_mono.size();
        m_mono.resize(base + size_t(frames));
        float *mono = m_mono.data() + base;
        if (isFloat(format)) {
            if (!planar) {
                const float *in = reinterpret_cast<const float *>(frame->extended_data[0]);
                for (int i = 0; i < frames; ++i)
                    mono[i] = mixFloatFrame(in + size_t(i) * size_t(channels), channels);
            } else {
                mixFloatPlanes(frame->extended_data, channels, frames, mono);
            }
        } else {
            if (!planar) {
                const int16_t *in = reinterpret_cast<const int16_t *>(frame->extended_data[0]);
                for (int i = 0; i < frames; ++i)
                    mono[i] = mixInt16Frame(in + size_t(i) * size_t(channels), channels);
            } else {
                for (int i = 0; i < frames; ++i) {
                    // Must follow the same steps as mixInt16Frame, so that planar and interleaved
                    // input give equal results. Stereo samples 16384 and 0 sum to 16384, average
                    // 8192 and scale to about 0.25.
                    int32_t sum = 0;
                    for (int c = 0; c < channels; ++c)
                        sum += reinterpret_cast<const int16_t *>(frame->extended_data[c])[i];
                    mono[i] = (float(sum) / float(channels)) * 3.0517578e-05f;
                }
            }
        }
    }

    void feedBatch()
    {
        if (!m_mono.empty() && m_resampler) {
            // The task owns the samples and shares the resampler, so the decoding thread can go on
            // filling m_mono without touching what the lane reads.
            m_lane.post([this, resampler = m_resampler, batch = std::move(m_mono)] {
                resampler->feed(batch.data(), int64_t(batch.size()), m_sink);
            });
            m_mono = {};
            // A batch leaves only after the frame that fills it, so it can exceed kMonoBatch. With
            // 131000 samples waiting, a frame of 1152 makes 132152, which fits the 139264
            // reserved.
            m_mono.reserve(kMonoBatch + 8192);
        }
        m_mono.clear();
    }

    qk::DurableFile &m_out;
    Resampler::Sink m_sink;
    std::shared_ptr<Resampler> m_resampler; // shared with the lane's tasks that still use it
    std::unique_ptr<SwrContext, SwrCloser> m_swr;
    StreamFormat m_format;
    std::vector<float> m_mono;
    std::vector<float> m_converted;
    std::atomic<bool> m_writeFailed = false; // set on the lane, read between frames
    int64_t m_written = 0;                   // read after finish()
    int64_t m_decodedFrames = 0;
    // Last: destroyed first, so that no task outlives what it uses.
    SerialLane m_lane;
};

} // namespace

DecodeOutcome decodeToPcmFile(const QString &path, const QString &outPath, const std::atomic<bool> &cancel)
{
    QElapsedTimer timer;
    timer.start();
    // Cancellation is polled here, before the output is made, before each packet and just before
    // the commit.
    if (cancel.load())
        return cancelledOutcome();
    static std::once_flag quietLog;
    // Damaged frames are expected in partial downloads; FFmpeg need not print each one.
    std::call_once(quietLog, [] { av_log_set_level(AV_LOG_FATAL); });

    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return DecodeOutcome::failure(QStringLiteral("open_failed"), errnoError("open", errno));
    struct stat st;
    // Up to this point the descriptor has no owner, so a failure must close it by hand; from the
    // FileReadStream on, its destructor does.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return DecodeOutcome::failure(QStringLiteral("open_failed"),
                                      QStringLiteral("empty or unreadable file"));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The size is taken now: a download still growing is decoded up to what is already there.
    FileReadStream stream(fd, int64_t(st.st_size));

    QString contentType;
    {
        // A file shorter than the sniff size gets a smaller buffer: 10000 bytes are read from a
        // 10000-byte file.
        std::vector<uint8_t> head(size_t(std::min<int64_t>(kSniffBytes, stream.size())));
        const int64_t got = stream.read(head.data(), int64_t(head.size()));
        if (got < 0)
            return DecodeOutcome::failure(QStringLiteral("open_failed"), errnoError("read", int(-got)));
        // FFmpeg reads through this same stream and must begin at the first byte.
        stream.seek(0, SEEK_SET);
        if (auto sniffed = sniffContentType(head.data(), size_t(got)))
            contentType = *sniffed;
        else if (auto byName = contentTypeFromExtension(path.toUtf8()))
            contentType = *byName;
        else
            contentType = QStringLiteral("audio/mpeg");
    }

    auto *ioBuffer = static_cast<uint8_t *>(av_malloc(kIoBufferBytes));
    if (!ioBuffer)
        return DecodeOutcome::failure(QStringLiteral("open_failed"), callError("av_malloc", AVERROR(ENOMEM)));
    // No write callback, as the input is only read. The local objects are destroyed in reverse
    // order, so the format context goes before io, and io before the stream that its callbacks
    // use.
    std::unique_ptr<AVIOContext, IoCloser> io(
        avio_alloc_context(ioBuffer, kIoBufferBytes, 0, &stream, readPacket, nullptr, seekPacket));
    // The buffer passes to the context only on success, so here it is still ours to free.
    if (!io) {
        av_free(ioBuffer);
        return DecodeOutcome::failure(QStringLiteral("open_failed"),
                                      callError("avio_alloc_context", AVERROR(ENOMEM)));
    }

    AVFormatContext *rawFormat = avformat_alloc_context();
    if (!rawFormat)
        return DecodeOutcome::failure(QStringLiteral("open_failed"),
                                      callError("avformat_alloc_context", AVERROR(ENOMEM)));
    rawFormat->pb = io.get();
    // Marks pb as the caller's, so that avformat_close_input leaves it alone and io remains its
    // one owner.
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The name only helps the probe by its extension; the bytes decide.
    int error = avformat_open_input(&rawFormat, nativePath.constData(), nullptr, nullptr);
    // avformat_open_input frees the context itself when it fails, which is why the owning pointer
    // is made only after this check.
    if (error < 0) {
        return DecodeOutcome::failure(QStringLiteral("unsupported_format"),
                                      contentType + QLatin1Char(' ') +
                                          callError("avformat_open_input", error));
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    error = avformat_find_stream_info(format.get(), nullptr);
    if (error < 0) {
        return DecodeOutcome::failure(QStringLiteral("unsupported_format"),
                                      contentType + QLatin1Char(' ') +
                                          callError("avformat_find_stream_info", error));
    }

    int streamIndex = -1;
    // The first audio stream wins. Everything else, later audio streams and cover pictures
    // included, is marked to be discarded by the demuxer.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (streamIndex < 0 && format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            streamIndex = int(i);
        else
            format->streams[i]->discard = AVDISCARD_ALL;
    }
    if (streamIndex < 0) {
        return DecodeOutcome::failure(QStringLiteral("unsupported_format"),
                                      QStringLiteral("no audio stream ") +
                                          callError("av_find_best_stream", AVERROR_STREAM_NOT_FOUND));
    }
    AVStream *audio = format->streams[streamIndex];
    const AVCodec *codec = avcodec_find_decoder(audio->codecpar->codec_id);
    if (!codec) {
        return DecodeOutcome::failure(QStringLiteral("unsupported_format"),
                                      QStringLiteral("no audio stream ") +
                                          callError("avcodec_find_decoder", AVERROR_DECODER_NOT_FOUND));
    }
    std::unique_ptr<AVCodecContext, CodecCloser> codecContext(avcodec_alloc_context3(codec));
    if (!codecContext)
        return DecodeOutcome::failure(QStringLiteral("decode_failed"),
                                      callError("avcodec_alloc_context3", AVERROR(ENOMEM)));
    error = avcodec_parameters_to_context(codecContext.get(), audio->codecpar);
    if (error >= 0) {
        // Tells the decoder the unit of the packets' timestamps.
        codecContext->pkt_timebase = audio->time_base;
        // One decode thread per job is the unit of parallelism; the resampler spreads its own work.
        codecContext->thread_count = 1;
        error = avcodec_open2(codecContext.get(), codec, nullptr);
    }
    if (error < 0) {
        return DecodeOutcome::failure(QStringLiteral("unsupported_format"),
                                      QStringLiteral("no audio stream ") + callError("avcodec_open2", error));
    }

    if (cancel.load())
        return cancelledOutcome();

    // Made only once the input has proved decodable, so an unsupported file never touches the
    // output folder. It is declared before the decoder, whose last lane tasks may still write to
    // it while the decoder is being destroyed.
    PcmOutputFile output(outPath);
    if (!output.create())
        return DecodeOutcome::failure(QStringLiteral("write_failed"),
                                      QStringLiteral("cannot create output file"));

    Decoder decoder(output.file);
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame)
        return DecodeOutcome::failure(QStringLiteral("decode_failed"),
                                      callError("av_frame_alloc", AVERROR(ENOMEM)));

    bool truncated = false;
    // The last error of a damaged packet; such packets are skipped, like any player does.
    QString lastDecodeError;
    // Takes every frame the codec has ready. Only a frame that the decoder cannot convert ends the
    // job; an error from the codec is remembered and decoding goes on with the next packet.
    auto drainFrames = [&]() -> std::optional<DecodeOutcome> {
        while (!decoder.writeFailed()) {
            const int got = avcodec_receive_frame(codecContext.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return std::nullopt;
            if (got < 0) {
                lastDecodeError = callError("avcodec_receive_frame", got);
                return std::nullopt;
            }
            auto failed = decoder.take(frame.get());
            av_frame_unref(frame.get());
            if (failed)
                return failed;
        }
        return std::nullopt;
    };

    while (!decoder.writeFailed()) {
        if (cancel.load())
            return cancelledOutcome();
        error = av_read_frame(format.get(), packet.get());
        if (error < 0) {
            if (error != AVERROR_EOF) {
                if (decoder.decodedFrames() == 0)
                    return DecodeOutcome::failure(QStringLiteral("decode_failed"),
                                                  callError("av_read_frame", error));
                // A read error after some audio: keep what was decoded and say it is cut short.
                truncated = true;
            }
            // A null packet tells the codec that the input has ended, so that it hands over the
            // frames it still holds.
            avcodec_send_packet(codecContext.get(), nullptr);
            if (auto failed = drainFrames())
                return *failed;
            break;
        }
        // Packets of discarded streams can still turn up, and sending one to this codec would feed
        // it foreign data.
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(codecContext.get(), packet.get());
        // The codec keeps its own reference to the data it needs, so ours is released even when
        // sending failed.
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
            lastDecodeError = callError("avcodec_send_packet", sent);
        if (auto failed = drainFrames())
            return *failed;
    }

    // Both checks below need this first, since a write can still fail while the last batches
    // drain.
    decoder.finish();
    if (!decoder.writeFailed() && decoder.decodedFrames() == 0) {
        return DecodeOutcome::failure(QStringLiteral("decode_failed"),
                                      lastDecodeError.isEmpty() ? QStringLiteral("no audio decoded")
                                                                : lastDecodeError);
    }
    if (decoder.writeFailed())
        return DecodeOutcome::failure(QStringLiteral("write_failed"), QStringLiteral("fwrite failed"));
    if (cancel.load())
        return cancelledOutcome();
    // The commit puts the finished file in place of the target; every return before it leaves the
    // target as it was.
    if (!output.close())
        return DecodeOutcome::failure(QStringLiteral("write_failed"), QStringLiteral("flush/close failed"));

    DecodeOutcome outcome;
    outcome.ok = true;
    // samples counts what was written at the target rate, not the frames decoded. sourceRate and
    // channels describe the last format seen, which matters for a stream that changed midway.
    outcome.values = qk::ChannelMap{
        {QStringLiteral("samples"), qk::ChannelValue(int64_t(decoder.written()))},
        {QStringLiteral("sampleRate"), qk::ChannelValue(int32_t(Resampler::kTargetRate))},
        {QStringLiteral("sourceRate"), qk::ChannelValue(int32_t(decoder.format().sampleRate))},
        {QStringLiteral("channels"), qk::ChannelValue(int32_t(decoder.format().channels))},
        {QStringLiteral("contentType"), qk::ChannelValue(contentType)},
        {QStringLiteral("truncated"), qk::ChannelValue(truncated)},
        {QStringLiteral("elapsedMs"), qk::ChannelValue(int64_t(timer.elapsed()))},
    };
    return outcome;
}
