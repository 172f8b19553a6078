#include "tiff_stack.h"

#include "console.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace zcli {

namespace {

// libtiff reports through handlers; the last error's text is kept for the
// ToolError, and nothing reaches the terminal.
thread_local std::string tLastError;

void keepError(const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tLastError = module ? std::string(module) + ": " + text : std::string(text);
}

void dropWarning(const char*, const char*, va_list) {}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(keepError);
        TIFFSetWarningHandler(dropWarning);
    });
}

std::string lastError(const char* fallback)
{
    std::string text = tLastError.empty() ? std::string(fallback) : tLastError;
    tLastError.clear();
    return text;
}

// Classic TIFF addresses 4 GiB; leave room for the directories.
constexpr std::uint64_t kClassicLimit = 0xF0000000u;

} // namespace

FloatTiffStack::FloatTiffStack(const std::string& path, std::uint64_t expectedBytes, const std::string& software)
    : mFile(path), mSoftware(software)
{
    installHandlers();
    // libtiff closes the descriptor it is given; AtomicFile keeps its own.
    const int fd = ::dup(mFile.fd());
    if (fd < 0)
        throw ToolError(path, "cannot write: " + systemReason(errno));
    mTiff = TIFFFdOpen(fd, path.c_str(), expectedBytes > kClassicLimit ? "w8" : "w");
    if (!mTiff) {
        ::close(fd);
        throw ToolError(path, "cannot write TIFF: " + lastError("libtiff could not start the file"));
    }
}

FloatTiffStack::~FloatTiffStack()
{
    if (mTiff)
        TIFFClose(static_cast<TIFF*>(mTiff));
}

void FloatTiffStack::addPage(const float* values, std::uint32_t width, std::uint32_t height,
                             const std::string& description)
{
    TIFF* tiff = static_cast<TIFF*>(mTiff);
    auto fail = [&](const char* what) {
        throw ToolError(mFile.path(), "cannot write TIFF page " + std::to_string(mPages + 1) + ": " + lastError(what));
    };
    const bool tagsSet = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
                         TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) &&
                         TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
                         TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                         TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32) &&
                         TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
                         TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
                         TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                         TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
                         TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) &&
                         TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) &&
                         TIFFSetField(tiff, TIFFTAG_SOFTWARE, mSoftware.c_str());
    if (!tagsSet)
        fail("a tag was refused");
    for (std::uint32_t y = 0; y < height; ++y)
        if (TIFFWriteScanline(tiff, const_cast<float*>(values + std::size_t(y) * width), y, 0) < 0)
            fail("a row was refused");
    if (!TIFFWriteDirectory(tiff))
        fail("the page's directory was refused");
    ++mPages;
}

void FloatTiffStack::commit()
{
    TIFF* tiff = static_cast<TIFF*>(mTiff);
    mTiff = nullptr;
    // TIFFClose flushes and reports nothing; a flush first tells failures.
    const bool flushed = TIFFFlush(tiff) != 0;
    TIFFClose(tiff);
    if (!flushed)
        throw ToolError(mFile.path(), "cannot write TIFF: " + lastError("the last data could not be written"));
    mFile.commit();
}

} // namespace zcli
