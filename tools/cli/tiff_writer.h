// Frames as TIFF pages, one file per recording: raw values as 16-bit gray,
// temperatures as 32-bit floats.
#ifndef ZIVUDUROD_CLI_TIFF_WRITER_H
#define ZIVUDUROD_CLI_TIFF_WRITER_H

#include <cstdint>
#include <memory>
#include <string>

namespace zcli {

class AtomicFile;

// Writes pages to `path` under a temporary name; finish() puts the file in
// place. BigTIFF when `bigTiff`, else classic TIFF, which stops at 4 GiB:
// addPage() then returns false and the caller starts again with BigTIFF.
// Other failures throw ToolError(path, reason).
class TiffStack {
public:
    TiffStack(const std::string& path, std::uint32_t pages, bool bigTiff);
    ~TiffStack();
    TiffStack(const TiffStack&) = delete;
    TiffStack& operator=(const TiffStack&) = delete;

    bool addPage(const std::uint16_t* values, std::uint32_t width, std::uint32_t height);
    // `description` becomes the page's ImageDescription (empty: none).
    bool addPage(const float* values, std::uint32_t width, std::uint32_t height, const std::string& description);
    void finish();

private:
    bool writePage(const void* values, std::uint32_t width, std::uint32_t height, int bytesPerSample,
                   int sampleFormat, const std::string& description);

    std::string mPath;
    std::uint32_t mPages;
    std::uint32_t mWritten = 0;
    std::unique_ptr<AtomicFile> mFile;
    void* mTiff = nullptr; // TIFF*
};

} // namespace zcli

#endif
