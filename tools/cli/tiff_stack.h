// Multi-page TIFF files of 32-bit float samples, one page per frame, for
// analysis programs (temperatures in degrees Celsius, NaN where none).
#ifndef ZIVUDUROD_CLI_TIFF_STACK_H
#define ZIVUDUROD_CLI_TIFF_STACK_H

#include "output_files.h"

#include <cstdint>
#include <string>

namespace zcli {

// Pages are added in order; the file appears under its name on commit() and
// not at all when the object is destroyed before. Throws ToolError(path, ...).
class FloatTiffStack {
public:
    // `expectedBytes`: about how much sample data will follow; beyond what
    // classic TIFF addresses (4 GiB) the file is a BigTIFF.
    FloatTiffStack(const std::string& path, std::uint64_t expectedBytes, const std::string& software);
    ~FloatTiffStack();
    FloatTiffStack(const FloatTiffStack&) = delete;
    FloatTiffStack& operator=(const FloatTiffStack&) = delete;

    // `values`: height rows of width floats.
    void addPage(const float* values, std::uint32_t width, std::uint32_t height, const std::string& description);
    std::size_t pages() const { return mPages; }
    void commit();

private:
    AtomicFile mFile;
    void* mTiff = nullptr; // TIFF*, kept out of this header
    std::size_t mPages = 0;
    std::string mSoftware;
};

} // namespace zcli

#endif
