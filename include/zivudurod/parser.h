/* The frame parser and the header-size table, exported for programs that
 * parse frames or step over headers themselves. The library's own headers do
 * not include this one; zivudurod.h and zivudurod.hpp are the usual way in.
 * Plain C++11. */
#ifndef ZIVUDUROD_PARSER_H
#define ZIVUDUROD_PARSER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "zivudurod/config.h"

// Bytes per raw frame header for a header version: 35, 8200, 8204 or 2048,
// or -1 for a version without a known header.
ZIVUDUROD_API int updateHeaderSize(int headerVersion);

// The parser of one raw frame: checks the header, takes adjustments and
// serial data, decodes the pixel stream and assembles the decoded words into
// lines, finding width, height and the statistics in the data itself.
class ZIVUDUROD_API KRMParser {
public:
    // Parses the frame of `krmSize` bytes at `krmData`; the bytes are read
    // only during construction. Throws std::out_of_range for a line longer
    // than 350000 values.
    KRMParser(const char* krmData, int krmSize);
    ~KRMParser();

    uint32_t getWidth() const { return _currentImageWidth; }
    uint32_t getHeight() const { return _currentImageHeight; }
    uint32_t getRawMin() const { return _minimumRaw; }
    uint32_t getRawMax() const { return _maximumRaw; }
    uint32_t getRawMean() const { return _currentFrameMeanValue; }
    uint32_t getRawHotspotX() const { return _maxX; }
    uint32_t getRawHotspotY() const { return _maxY; }
    uint32_t getHorizontalAdjustment() const { return static_cast<uint32_t>(_horizontal_adjustment); }
    uint32_t getVerticalAdjustment() const { return static_cast<uint32_t>(_vertical_adjustment); }
    int32_t getLumivexScale() const { return static_cast<int32_t>(_lumivex_scale); }
    // Row-major values, valid while the parser lives.
    const uint32_t* getRawData() const { return _rawData.get(); }
    // Number of values in getRawData(); more than width x height when longer
    // lines were kept.
    uint32_t getRawDataSize() const { return _rawDataSize; }
    // Number of values the array behind getRawData() has room for.
    uint32_t getRawDataRoom() const { return _rawDataRoom; }
    // Hands the raw-value array over, so that a frame can keep it instead of
    // copying it; getRawData() is null afterwards.
    std::unique_ptr<uint32_t[]> releaseRawData()
    {
        _rawDataSize = 0;
        _rawDataRoom = 0;
        return std::move(_rawData);
    }
    // The serial data, or null when the frame's version carries none.
    const std::vector<char>* getSerialData() const { return _serialData.get(); }

    // The decoded words and the counter carried in the stream.
    const uint16_t* getDecodedWords() const { return image_data.get(); }
    uint32_t getDecodedWordCount() const { return image_data_size; }
    uint32_t getImageCounter() const { return _imageCounter; }

    KRMParser(const KRMParser&) = delete;
    KRMParser& operator=(const KRMParser&) = delete;

private:
    void processCompressedDataChunk();
    void processDataChunk();

    uint32_t _imageCounter = 0;
    // Sized for the frame at hand and never cleared: only the first
    // _rawDataSize values are meaningful.
    std::unique_ptr<uint32_t[]> _rawData;
    uint32_t _rawDataSize = 0;
    uint32_t _rawDataRoom = 0;
    uint32_t _currentImageWidth = 0;
    uint32_t _currentImageHeight = 0;
    uint32_t _currentFrameMeanValue = 0;
    std::unique_ptr<uint16_t[]> image_data; // room for the frame's stream, not cleared
    uint32_t image_data_size = 0;
    const unsigned char* _fileData = nullptr;
    uint32_t _fileDataSize = 0;
    uint32_t _minimumRaw = 16384;
    uint32_t _maximumRaw = 0;
    uint32_t _maxX = 0;
    uint32_t _maxY = 0;
    int32_t _horizontal_adjustment = 0;
    int32_t _vertical_adjustment = 0;
    uint32_t _lumivex_scale = 100;
    std::unique_ptr<std::vector<char>> _serialData;
};

#endif
