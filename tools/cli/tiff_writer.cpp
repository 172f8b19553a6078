#include "tiff_writer.h"

#include "console.h"
#include "output_files.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace zcli {

namespace {

// libtiff reports through a handler; the last message becomes the reason.
thread_local std::string gTiffMessage;

void keepMessage(const char*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    gTiffMessage = text;
}

void quiet(const char*, const char*, va_list) {}

TIFF* tiff(void* handle)
{
    return static_cast<TIFF*>(handle);
}

} // namespace

TiffStack::TiffStack(const std::string& path, std::uint32_t pages, bool bigTiff)
    : mPath(path), mPages(pages), mFile(new AtomicFile(path))
{
    static std::once_flag handlers;
    std::call_once(handlers, [] {
        TIFFSetErrorHandler(keepMessage);
        TIFFSetWarningHandler(quiet);
    });
    gTiffMessage.clear();
    // libtiff closes the descriptor it is given; it gets a copy of its own.
    const int fd = ::dup(mFile->fd());
    if (fd < 0)
        throw ToolError(path, "cannot write: " + systemReason(errno));
    mTiff = TIFFFdOpen(fd, path.c_str(), bigTiff ? "w8" : "w");
    if (!mTiff) {
        ::close(fd);
        throw ToolError(path, "cannot write TIFF: " + gTiffMessage);
    }
}

TiffStack::~TiffStack()
{
    if (mTiff)
        TIFFClose(tiff(mTiff));
}

bool TiffStack::addPage(const std::uint16_t* values, std::uint32_t width, std::uint32_t height)
{
    return writePage(values, width, height, 2, SAMPLEFORMAT_UINT, std::string());
}

bool TiffStack::addPage(const float* values, std::uint32_t width, std::uint32_t height,
                        const std::string& description)
{
    return writePage(values, width, height, 4, SAMPLEFORMAT_IEEEFP, description);
}

bool TiffStack::writePage(const void* values, std::uint32_t width, std::uint32_t height, int bytesPerSample,
                          int sampleFormat, const std::string& description)
{
    TIFF* t = tiff(mTiff);
    const std::size_t rowBytes = std::size_t(width) * bytesPerSample;
    const std::uint32_t rowsPerStrip = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((1u << 16) / rowBytes));
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, mPages > 1 ? FILETYPE_PAGE : 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8 * bytesPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, sampleFormat);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "zivudurod");
    if (!description.empty())
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    if (mPages > 1)
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(std::min<std::uint32_t>(mWritten, 65535)),
                     static_cast<uint16_t>(std::min<std::uint32_t>(mPages, 65535)));
    for (std::uint32_t y = 0; y < height; y += rowsPerStrip) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - y);
        const tmsize_t bytes = static_cast<tmsize_t>(rows * rowBytes);
        void* strip = const_cast<unsigned char*>(static_cast<const unsigned char*>(values) + y * rowBytes);
        if (TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, 0), strip, bytes) != bytes)
            break;
        if (y + rows == height && TIFFWriteDirectory(t))
            return ++mWritten, true;
    }
    if (!TIFFIsBigTIFF(t) && gTiffMessage.find("Maximum TIFF file size exceeded") != std::string::npos)
        return false;
    throw ToolError(mPath, "cannot write TIFF: " + (gTiffMessage.empty() ? std::string("write error") : gTiffMessage));
}

void TiffStack::finish()
{
    TIFF* t = tiff(mTiff);
    const bool flushed = TIFFFlush(t) == 1;
    TIFFClose(t);
    mTiff = nullptr;
    if (!flushed)
        throw ToolError(mPath, "cannot write TIFF: " + (gTiffMessage.empty() ? std::string("write error") : gTiffMessage));
    mFile->commit();
}

} // namespace zcli
