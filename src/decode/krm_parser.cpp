#include "decode/krm_parser.h"

#include <iostream>

#include "decode/compressed_stream.h"
#include "common/output_lock.h"
#include "decode/line_assembly.h"
#include "decode/thermo_raw_header.h"

using namespace zivudurod;

KRMParser::KRMParser(const char* krmData, int krmSize)
    : _fileData(reinterpret_cast<const unsigned char*>(krmData)),
      _fileDataSize(static_cast<uint32_t>(krmSize / 2))
{
    if (krmData == nullptr || krmSize < 2048 || !hasFrameSignature(_fileData, static_cast<size_t>(krmSize))) {
        {
            const OutputLock lock;
            std::cout << "Error: No valid valid VORN signature found in header" << std::endl;
        }
        // A rejected frame reads as a full array of zeros and no decoded words.
        _rawData.reset(new uint32_t[kRawDataCapacity]());
        _rawDataSize = kRawDataCapacity;
        _rawDataRoom = kRawDataCapacity;
        image_data.reset(new uint16_t[1]);
        return;
    }

    const size_t size = static_cast<size_t>(krmSize);
    const Adjustments adj = readAdjustments(_fileData, size);
    _horizontal_adjustment = adj.horizontal;
    _vertical_adjustment = adj.vertical;
    _lumivex_scale = adj.scale;

    std::vector<char> serial;
    if (readSerialData(_fileData, size, serial))
        _serialData.reset(new std::vector<char>(std::move(serial)));

    processCompressedDataChunk();
    processDataChunk();
}

KRMParser::~KRMParser() = default;

void KRMParser::processCompressedDataChunk()
{
    image_data.reset(new uint16_t[decodedWordRoom(_fileDataSize)]);
    const DecodedStream decoded = decodeCompressedStream(_fileData, _fileDataSize, image_data.get());
    image_data_size = decoded.wordCount;
    _imageCounter = decoded.imageCounter;
}

void KRMParser::processDataChunk()
{
    _rawDataRoom = assembledValueRoom(image_data_size);
    _rawData.reset(new uint32_t[_rawDataRoom]);
    const AssembledLines lines = assembleLinesInto(image_data.get(), image_data_size, _rawData.get(), _rawDataSize);
    _currentImageWidth = lines.width;
    _currentImageHeight = lines.height;
    _currentFrameMeanValue = lines.mean;
    _minimumRaw = lines.minimum;
    _maximumRaw = lines.maximum;
    _maxX = lines.hotspotX;
    _maxY = lines.hotspotY;
}
