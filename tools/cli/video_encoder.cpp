#include "video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace zcli {

namespace {

std::string averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void check(int rc, const char* what)
{
    if (rc < 0)
        throw std::runtime_error(std::string(what) + ": " + averror(rc));
}

// The file being built: one byte vector, shared by the writer and any reader
// the muxer opens on it (MP4's fast start moves the index to the front by
// reading the file back).
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
};

struct Cursor {
    MemoryFile* file;
    std::int64_t pos = 0;
};

int readMemory(void* opaque, std::uint8_t* buf, int size)
{
    Cursor& c = *static_cast<Cursor*>(opaque);
    const std::int64_t left = static_cast<std::int64_t>(c.file->bytes.size()) - c.pos;
    if (left <= 0)
        return AVERROR_EOF;
    const int n = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buf, c.file->bytes.data() + c.pos, static_cast<std::size_t>(n));
    c.pos += n;
    return n;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeMemory(void* opaque, const std::uint8_t* buf, int size)
#else
int writeMemory(void* opaque, std::uint8_t* buf, int size)
#endif
{
    Cursor& c = *static_cast<Cursor*>(opaque);
    const std::size_t end = static_cast<std::size_t>(c.pos) + static_cast<std::size_t>(size);
    if (end > c.file->bytes.size())
        c.file->bytes.resize(end);
    std::memcpy(c.file->bytes.data() + c.pos, buf, static_cast<std::size_t>(size));
    c.pos = static_cast<std::int64_t>(end);
    return size;
}

std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence)
{
    Cursor& c = *static_cast<Cursor*>(opaque);
    const std::int64_t size = static_cast<std::int64_t>(c.file->bytes.size());
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += c.pos; break;
    case SEEK_END: offset += size; break;
    default: return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    c.pos = offset;
    return offset;
}

AVIOContext* openMemory(MemoryFile* file, bool write)
{
    auto* cursor = new Cursor{file};
    const int bufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, bufferSize, write ? 1 : 0, cursor, readMemory,
                                                  write ? writeMemory : nullptr, seekMemory)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        delete cursor;
        throw std::bad_alloc();
    }
    return io;
}

void closeMemory(AVIOContext*& io)
{
    if (!io)
        return;
    avio_flush(io);
    delete static_cast<Cursor*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

// Every further file the muxer opens by name is the one file in memory.
int openAgain(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**)
{
    try {
        *pb = openMemory(static_cast<MemoryFile*>(s->opaque), (flags & AVIO_FLAG_WRITE) != 0);
        return 0;
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

int closeAgain(AVFormatContext*, AVIOContext* pb)
{
    closeMemory(pb);
    return 0;
}

} // namespace

bool parseFrameRate(const std::string& text, FrameRate& rate, std::string& why)
{
    // Up to `most` decimal digits, nothing else.
    const auto digits = [](const std::string& part, std::size_t most, std::uint64_t& value) {
        if (part.empty() || part.size() > most || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoull(part);
        return true;
    };
    std::uint64_t num = 0, den = 1;
    const std::size_t slash = text.find('/');
    const std::size_t dot = text.find('.');
    bool read = false;
    if (slash != std::string::npos) {
        read = digits(text.substr(0, slash), 10, num) && digits(text.substr(slash + 1), 10, den) && den != 0;
    } else if (dot != std::string::npos) {
        const std::string fraction = text.substr(dot + 1);
        std::uint64_t whole = 0, part = 0;
        read = digits(text.substr(0, dot), 10, whole) && digits(fraction, 6, part);
        for (std::size_t k = 0; read && k < fraction.size(); ++k)
            den *= 10;
        num = whole * den + part;
    } else {
        read = digits(text, 10, num);
    }
    if (!read) {
        why = "'" + text + "' is not a frame rate: a number such as 25, 2.5 or 29.97, or a fraction such as 30000/1001";
        return false;
    }
    const std::uint64_t common = std::gcd(num, den);
    num /= common;
    den /= common;
    if (num < den || num > 120 * den) {
        why = text + " is not a frame rate from 1 to 120";
        return false;
    }
    if (num > INT_MAX) { // FFmpeg's fractions are of ints
        why = text + ": numerator and denominator too large for a frame rate";
        return false;
    }
    rate.num = static_cast<unsigned int>(num);
    rate.den = static_cast<unsigned int>(den);
    return true;
}

std::string frameRateText(const FrameRate& rate)
{
    if (rate.den == 1)
        return std::to_string(rate.num);
    // An exact decimal when the denominator divides a power of ten.
    std::uint64_t power = 1;
    std::size_t places = 0;
    while (power % rate.den != 0 && places < 9) {
        power *= 10;
        ++places;
    }
    if (power % rate.den != 0)
        return std::to_string(rate.num) + "/" + std::to_string(rate.den);
    const std::uint64_t scaled = static_cast<std::uint64_t>(rate.num) * (power / rate.den);
    std::string fraction = std::to_string(scaled % power);
    fraction.insert(0, places - fraction.size(), '0');
    return std::to_string(scaled / power) + "." + fraction;
}

bool videoFormatFor(const std::string& path, VideoFormat& format)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mp4")
        format = VideoFormat::mp4;
    else if (ext == "webm")
        format = VideoFormat::webm;
    else if (ext == "gif")
        format = VideoFormat::gif;
    else
        return false;
    return true;
}

const char* videoFormatName(VideoFormat format)
{
    switch (format) {
    case VideoFormat::mp4: return "MP4 (H.264)";
    case VideoFormat::webm: return "WebM (VP9)";
    case VideoFormat::gif: return "GIF";
    }
    return "";
}

struct VideoEncoder::Impl {
    VideoSettings settings;
    std::uint32_t codedWidth = 0, codedHeight = 0;
    MemoryFile file;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* sws = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* frame = nullptr;   // the picture handed to the encoder or the filters
    AVFrame* filtered = nullptr; // GIF: what the palette filters give
    AVPacket* packet = nullptr;
    std::vector<std::uint8_t> padded; // the picture at the coded size, and room behind it
    std::int64_t nextPts = 0;
    bool headerWritten = false;

    ~Impl()
    {
        av_packet_free(&packet);
        av_frame_free(&filtered);
        av_frame_free(&frame);
        avfilter_graph_free(&graph);
        sws_freeContext(sws);
        avcodec_free_context(&codec);
        if (format) {
            if (headerWritten && format->pb)
                av_write_trailer(format); // unfinished: only so that the muxer frees its state
            avformat_free_context(format);
        }
        closeMemory(io);
    }

    void open();
    void openFilters();
    void drainEncoder();
    void encode(AVFrame* picture);
};

void VideoEncoder::Impl::open()
{
    const VideoFormat kind = settings.format;
    const bool subsampled = kind != VideoFormat::gif;
    codedWidth = subsampled ? (settings.width + 1) / 2 * 2 : settings.width;
    codedHeight = subsampled ? (settings.height + 1) / 2 * 2 : settings.height;

    const char* muxer = kind == VideoFormat::mp4 ? "mp4" : kind == VideoFormat::webm ? "webm" : "gif";
    const char* encoderName = kind == VideoFormat::mp4 ? "libx264" : kind == VideoFormat::webm ? "libvpx-vp9" : "gif";
    check(avformat_alloc_output_context2(&format, nullptr, muxer, nullptr), "FFmpeg has no muxer for this format");
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
    if (!encoder)
        throw std::runtime_error(std::string("this FFmpeg build has no ") + encoderName + " encoder");

    codec = avcodec_alloc_context3(encoder);
    if (!codec)
        throw std::bad_alloc();
    codec->width = static_cast<int>(codedWidth);
    codec->height = static_cast<int>(codedHeight);
    // One tick a frame.
    codec->time_base = AVRational{static_cast<int>(settings.fps.den), static_cast<int>(settings.fps.num)};
    codec->framerate = AVRational{static_cast<int>(settings.fps.num), static_cast<int>(settings.fps.den)};
    codec->sample_aspect_ratio = AVRational{1, 1};
    codec->pix_fmt = subsampled ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_PAL8;
    if (subsampled) {
        // What swscale's RGB to YUV conversion produces: BT.601, limited range.
        codec->color_range = AVCOL_RANGE_MPEG;
        codec->colorspace = AVCOL_SPC_SMPTE170M;
        codec->color_primaries = AVCOL_PRI_BT709;
        codec->color_trc = AVCOL_TRC_IEC61966_2_1;
    }
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    if (kind == VideoFormat::mp4) {
        av_dict_set(&options, "crf", std::to_string(settings.quality).c_str(), 0);
        av_dict_set(&options, "preset", "fast", 0);
    } else if (kind == VideoFormat::webm) {
        // VP9's constant quality runs 0..63 where x264's runs 0..51.
        const long crf = std::lround(settings.quality * 63.0 / 51.0);
        codec->bit_rate = 0;
        av_dict_set(&options, "crf", std::to_string(crf).c_str(), 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "4", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    }
    const int rc = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    check(rc, encoderName);

    stream = avformat_new_stream(format, nullptr);
    if (!stream)
        throw std::bad_alloc();
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = codec->framerate;
    stream->r_frame_rate = codec->framerate;
    check(avcodec_parameters_from_context(stream->codecpar, codec), "stream parameters");

    io = openMemory(&file, true);
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->opaque = &file;
    format->io_open = openAgain;
    format->io_close2 = closeAgain;
    AVDictionary* muxOptions = nullptr;
    if (kind == VideoFormat::mp4)
        av_dict_set(&muxOptions, "movflags", "+faststart", 0); // playable while it loads
    if (kind == VideoFormat::gif) // the last frame is shown as long as the others
        av_dict_set(&muxOptions, "final_delay", std::to_string(std::lround(100.0 * settings.fps.den / settings.fps.num)).c_str(), 0);
    const int hr = avformat_write_header(format, &muxOptions);
    av_dict_free(&muxOptions);
    check(hr, muxer);
    headerWritten = true;

    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet)
        throw std::bad_alloc();
    frame->width = codec->width;
    frame->height = codec->height;
    if (subsampled) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->color_range = codec->color_range;
        frame->colorspace = codec->colorspace;
        sws = sws_getContext(codec->width, codec->height, AV_PIX_FMT_RGB24, codec->width, codec->height,
                             AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                             nullptr, nullptr);
        if (!sws)
            throw std::runtime_error("swscale cannot convert RGB to YUV 4:2:0");
    } else {
        frame->format = AV_PIX_FMT_RGB24;
        openFilters();
    }
    check(av_frame_get_buffer(frame, 0), "frame buffer");
    // swscale reads a little past the end of the picture it converts, so it
    // always gets this copy with room behind it, never the caller's memory.
    if (sws || codedWidth != settings.width || codedHeight != settings.height)
        padded.assign(static_cast<std::size_t>(codedWidth) * (codedHeight + 1) * 3 + 64, 0);
}

// GIF: a palette of the frame's own colours for every frame, so that the
// run needs no second pass and holds no frames back.
void VideoEncoder::Impl::openFilters()
{
    graph = avfilter_graph_alloc();
    filtered = av_frame_alloc();
    if (!graph || !filtered)
        throw std::bad_alloc();
    graph->nb_threads = 1;
    char args[160];
    std::snprintf(args, sizeof args, "video_size=%ux%u:pix_fmt=%d:time_base=%u/%u:pixel_aspect=1/1", codedWidth,
                  codedHeight, static_cast<int>(AV_PIX_FMT_RGB24), settings.fps.den, settings.fps.num);
    check(avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph),
          "GIF filters (buffer)");
    check(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph),
          "GIF filters (buffersink)");

    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        throw std::bad_alloc();
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    const char* description = "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];"
                              "[b][p]paletteuse=new=1:dither=bayer:bayer_scale=3";
    int rc = avfilter_graph_parse_ptr(graph, description, &inputs, &outputs, nullptr);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    check(rc, "GIF filters (palettegen, paletteuse)");
    check(avfilter_graph_config(graph, nullptr), "GIF filters");
}

void VideoEncoder::Impl::drainEncoder()
{
    for (;;) {
        const int rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        check(rc, "encoding");
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        check(av_interleaved_write_frame(format, packet), "writing the video");
    }
}

void VideoEncoder::Impl::encode(AVFrame* picture)
{
    check(avcodec_send_frame(codec, picture), "encoding");
    drainEncoder();
}

VideoEncoder::VideoEncoder(const VideoSettings& settings) : mImpl(new Impl)
{
    const FrameRate& fps = settings.fps;
    if (settings.width == 0 || settings.height == 0 || fps.num == 0 || fps.den == 0 || fps.num > INT_MAX ||
        fps.den > INT_MAX || fps.num > 1000ull * fps.den || settings.quality > 63)
        throw std::invalid_argument("video settings out of range");
    av_log_set_level(AV_LOG_QUIET); // failures come back as return codes
    mImpl->settings = settings;
    mImpl->open();
}

VideoEncoder::~VideoEncoder() = default;

std::uint32_t VideoEncoder::codedWidth() const
{
    return mImpl->codedWidth;
}

std::uint32_t VideoEncoder::codedHeight() const
{
    return mImpl->codedHeight;
}

void VideoEncoder::addFrame(const std::uint8_t* rgb, std::size_t stride)
{
    Impl& m = *mImpl;
    const std::size_t row = static_cast<std::size_t>(m.settings.width) * 3;
    if (stride == 0)
        stride = row;
    const std::uint8_t* source = rgb;
    std::size_t sourceStride = stride;
    if (!m.padded.empty()) {
        const std::size_t paddedRow = static_cast<std::size_t>(m.codedWidth) * 3;
        for (std::uint32_t y = 0; y < m.settings.height; ++y)
            std::memcpy(&m.padded[y * paddedRow], rgb + y * stride, row);
        source = m.padded.data();
        sourceStride = paddedRow;
    }
    check(av_frame_make_writable(m.frame), "frame buffer");
    if (m.sws) {
        const std::uint8_t* const src[1] = {source};
        const int srcStride[1] = {static_cast<int>(sourceStride)};
        sws_scale(m.sws, src, srcStride, 0, static_cast<int>(m.codedHeight), m.frame->data, m.frame->linesize);
    } else {
        for (std::uint32_t y = 0; y < m.codedHeight; ++y)
            std::memcpy(m.frame->data[0] + static_cast<std::ptrdiff_t>(y) * m.frame->linesize[0],
                        source + y * sourceStride, static_cast<std::size_t>(m.codedWidth) * 3);
    }
    m.frame->pts = m.nextPts++;
    if (!m.graph) {
        m.encode(m.frame);
        return;
    }
    check(av_buffersrc_add_frame_flags(m.source, m.frame, AV_BUFFERSRC_FLAG_KEEP_REF), "GIF filters");
    for (;;) {
        const int rc = av_buffersink_get_frame(m.sink, m.filtered);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        check(rc, "GIF filters");
        m.encode(m.filtered);
        av_frame_unref(m.filtered);
    }
}

std::vector<std::uint8_t> VideoEncoder::finish()
{
    Impl& m = *mImpl;
    if (m.graph) {
        check(av_buffersrc_add_frame_flags(m.source, nullptr, 0), "GIF filters");
        for (;;) {
            const int rc = av_buffersink_get_frame(m.sink, m.filtered);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                break;
            check(rc, "GIF filters");
            m.encode(m.filtered);
            av_frame_unref(m.filtered);
        }
    }
    m.encode(nullptr);
    m.headerWritten = false;
    check(av_write_trailer(m.format), "finishing the video");
    avio_flush(m.io);
    return std::move(m.file.bytes);
}

} // namespace zcli
