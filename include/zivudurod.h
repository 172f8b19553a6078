/*
 * zivudurod: reader for thermal camera recordings.
 *
 * Decodes raw 14-bit thermal frames, indexes movie recordings (raw frames
 * back to back) and fusion recordings (each raw frame followed by a JPEG
 * picture of the visible-light camera), and renders frames to gray, RGB and
 * false-colour buffers.
 *
 * Every object does its work in its constructor and is read-only afterwards.
 * Failures are reported by results (empty objects, 0 or -1, null pointers)
 * and one diagnostic line; the library throws only the standard allocation
 * errors and std::out_of_range for a frame line longer than 350000 values.
 *
 * This header is plain C++11.
 */
#ifndef ZIVUDUROD_H
#define ZIVUDUROD_H

#include <cstdint>
#include <cstdio>   /* FILE */
#include <memory>
#include <vector>

/* Version macros and ZIVUDUROD_API (everything else in the library is hidden). */
#include "zivudurod/config.h"

/* Base of the decoded frame and of every renderer: the picture size. */
class ZIVUDUROD_API TauBitmap {
public:
    TauBitmap(unsigned int width, unsigned int height);
    virtual ~TauBitmap();

    unsigned int getWidth() const { return mWidth; }
    unsigned int getHeight() const { return mHeight; }

protected:
    unsigned int mWidth;  /* pixels per row */
    unsigned int mHeight; /* rows */
};

/*
 * One decoded raw frame: 14-bit values widened to 32 bits, row after row,
 * with the frame's statistics, header adjustments and serial data.
 */
class ZIVUDUROD_API TauBitmapRaw : public TauBitmap {
public:
    /* Empty frame: no pixel array, all statistics 0. */
    TauBitmapRaw();
    /* Parses the `size` bytes of one raw frame at `bytes`. */
    TauBitmapRaw(const char* bytes, int size);
    /* Deep copy. */
    TauBitmapRaw(const TauBitmapRaw& other);
    virtual ~TauBitmapRaw();

    /* Copies size, minimum, maximum and pixels; keeps the target's mean,
     * adjustments, scale value and serial data. */
    TauBitmapRaw& operator=(TauBitmapRaw& x);

    unsigned int getMinVal() const { return mMin; }
    unsigned int getMaxVal() const { return mMax; }
    unsigned int getMeanVal() const { return mMean; }
    unsigned int getHorizontalAdjustment() const { return mHorizontalAdjustment; }
    unsigned int getVerticalAdjustment() const { return mVerticalAdjustment; }
    int getLumivexScale() const { return mLumivexScale; }

    /* Borrowed; null for an empty frame, non-null (maybe zero-length) once parsed. */
    unsigned int* getDataRaw() const { return mData.get(); }
    /* Number of pixel values (not bytes). */
    unsigned int getDataRawSize() const;

    /* Copies the serial data into `buffer` (bounded C-string copy) and
     * returns the number of bytes it covered, or 0 when there is none. */
    unsigned int getSerialData(char* buffer, unsigned int buffer_size) const;

private:
    unsigned int mMin;
    unsigned int mMax;
    unsigned int mMean;
    unsigned int mHorizontalAdjustment;
    unsigned int mVerticalAdjustment;
    int mLumivexScale;
    std::unique_ptr<unsigned int[]> mData; /* mWidth * mHeight values, or null */
    std::vector<char> mSerialData;         /* empty when the frame has none */
};

/* Maps `value` from lowBound..upBound onto minOutput..maxOutput (integer). */
ZIVUDUROD_API unsigned int scale(unsigned int value, unsigned int lowBound, unsigned int upBound,
                                 unsigned int minOutput, unsigned int maxOutput);

/*
 * Renderers. Each reads the frame once, in its constructor, and owns its
 * unpadded buffer. Supported pixel counts: 160x128, 324x256, 336x256 and
 * 640x512 (only the product is tested); otherwise there is no buffer.
 * scanLine(row) points at the first byte of `row`, or is null for a row
 * past the last or when there is no buffer.
 */
class ZIVUDUROD_API TauBitmapGrayScale : public TauBitmap {
public:
    explicit TauBitmapGrayScale(TauBitmapRaw* tauBmpRaw);
    virtual ~TauBitmapGrayScale();
    unsigned char* getDataGrayScale() const { return mData.get(); }
    unsigned int getDataGrayScaleSize() const { return mData ? mWidth * mHeight : 0; }

private:
    TauBitmapGrayScale(const TauBitmapGrayScale&);
    TauBitmapGrayScale& operator=(const TauBitmapGrayScale&);
    std::unique_ptr<unsigned char[]> mData; /* one gray byte per pixel */
};

class ZIVUDUROD_API TauBitmapRGB : public TauBitmap {
public:
    explicit TauBitmapRGB(TauBitmapRaw* tauBmpRaw);
    virtual ~TauBitmapRGB();
    unsigned char* getDataRGB() const { return mData.get(); }
    unsigned int getDataRGBSize() const { return mData ? mWidth * mHeight * 3 : 0; }
    unsigned char* scanLine(unsigned int row) const
    {
        return (mData && row < mHeight) ? mData.get() + static_cast<size_t>(row) * mWidth * 3 : nullptr;
    }

private:
    TauBitmapRGB(const TauBitmapRGB&);
    TauBitmapRGB& operator=(const TauBitmapRGB&);
    std::unique_ptr<unsigned char[]> mData; /* R, G, B per pixel */
};

class ZIVUDUROD_API TauBitmapRGBFusion : public TauBitmap {
public:
    explicit TauBitmapRGBFusion(TauBitmapRaw* tauBmpRaw);
    virtual ~TauBitmapRGBFusion();
    unsigned char* getDataRGB() const { return mData.get(); }
    unsigned int getDataRGBSize() const { return mData ? mWidth * mHeight * 3 : 0; }
    unsigned char* scanLine(unsigned int row) const
    {
        return (mData && row < mHeight) ? mData.get() + static_cast<size_t>(row) * mWidth * 3 : nullptr;
    }

private:
    TauBitmapRGBFusion(const TauBitmapRGBFusion&);
    TauBitmapRGBFusion& operator=(const TauBitmapRGBFusion&);
    std::unique_ptr<unsigned char[]> mData; /* R, G, B per pixel */
};

class ZIVUDUROD_API TauBitmapARGBFusion : public TauBitmap {
public:
    TauBitmapARGBFusion(TauBitmapRaw* tauBmpRaw, unsigned char alpha);
    virtual ~TauBitmapARGBFusion();
    unsigned char* getDataARGB() const { return mData.get(); }
    unsigned int getDataARGBSize() const { return mData ? mWidth * mHeight * 4 : 0; }
    unsigned char* scanLine(unsigned int row) const
    {
        return (mData && row < mHeight) ? mData.get() + static_cast<size_t>(row) * mWidth * 4 : nullptr;
    }

private:
    TauBitmapARGBFusion(const TauBitmapARGBFusion&);
    TauBitmapARGBFusion& operator=(const TauBitmapARGBFusion&);
    std::unique_ptr<unsigned char[]> mData; /* A, R, G, B per pixel */
};

/* The Rainbow renderers produce exactly the bytes of the Fusion renderers. */
class ZIVUDUROD_API TauBitmapRGBRainbow : public TauBitmap {
public:
    explicit TauBitmapRGBRainbow(TauBitmapRaw* tauBmpRaw);
    virtual ~TauBitmapRGBRainbow();
    unsigned char* getDataRGB() const { return mData.get(); }
    unsigned int getDataRGBSize() const { return mData ? mWidth * mHeight * 3 : 0; }
    unsigned char* scanLine(unsigned int row) const
    {
        return (mData && row < mHeight) ? mData.get() + static_cast<size_t>(row) * mWidth * 3 : nullptr;
    }

private:
    TauBitmapRGBRainbow(const TauBitmapRGBRainbow&);
    TauBitmapRGBRainbow& operator=(const TauBitmapRGBRainbow&);
    std::unique_ptr<unsigned char[]> mData; /* R, G, B per pixel */
};

class ZIVUDUROD_API TauBitmapARGBRainbow : public TauBitmap {
public:
    TauBitmapARGBRainbow(TauBitmapRaw* tauBmpRaw, unsigned char alpha);
    virtual ~TauBitmapARGBRainbow();
    unsigned char* getDataARGB() const { return mData.get(); }
    unsigned int getDataARGBSize() const { return mData ? mWidth * mHeight * 4 : 0; }
    unsigned char* scanLine(unsigned int row) const
    {
        return (mData && row < mHeight) ? mData.get() + static_cast<size_t>(row) * mWidth * 4 : nullptr;
    }

private:
    TauBitmapARGBRainbow(const TauBitmapARGBRainbow&);
    TauBitmapARGBRainbow& operator=(const TauBitmapARGBRainbow&);
    std::unique_ptr<unsigned char[]> mData; /* A, R, G, B per pixel */
};

/*
 * A movie recording: raw frames back to back. The constructor indexes the
 * whole input once and prints the version line and a summary on standard
 * output; frames are numbered from 1.
 */
class ZIVUDUROD_API KRMStream {
public:
    explicit KRMStream(const char* filename);
    /* Copies the block when deepCpy is true; otherwise borrows it for the
     * life of the stream. */
    KRMStream(const char* krmData, int krmDataSize, bool deepCpy);
    ~KRMStream();

    unsigned int getFrameCounter() const;
    /* Destroys *tauBmpRaw and stores frame `numberOfFrame` there (null for a
     * number outside the index). The new frame belongs to the caller. */
    void getFrame(TauBitmapRaw** tauBmpRaw, unsigned int numberOfFrame);

private:
    KRMStream(const KRMStream&);
    KRMStream& operator=(const KRMStream&);

    std::vector<uint64_t> mIdxList;  /* offset of each frame's signature */
    std::vector<uint32_t> mSizeList; /* bytes up to the next signature or the end */
    FILE* mFile;                     /* path form; null otherwise */
    const char* mBuffer;             /* memory form: own copy or the caller's block */
    std::unique_ptr<char[]> mOwnCopy;
    bool mDeepCpy;
    int mHeaderVersion;
    int mHeaderSize;
};

enum KRFStreamStates {
    SEARCH_BEGING_VORN_HEADER = 0, /* looking for "VORN" */
    SEARCH_BEGIN_JPEG_HEADER = 1,  /* looking for "JPEG" plus the version byte */
    SEARCH_END_JPEG_DATA = 2       /* looking for 0xFF 0xD9 */
};

/*
 * A fusion recording: each raw frame followed by an image block ("JPEG",
 * the version byte, header, JPEG data closed by 0xFF 0xD9). Frames are
 * numbered from 1 and counted by their image tags.
 */
class ZIVUDUROD_API KRFStream {
public:
    explicit KRFStream(const char* filename);
    KRFStream(const char* krfData, int krfDataSize, bool deepCpy);
    ~KRFStream();

    unsigned int getFrameCounter() const;
    /* Copy a frame's raw block or image block into the caller's buffer.
     * Return the bytes copied, 0 for no such frame, -1 when it does not fit,
     * the destination is null or the capacity negative. */
    int getKRMDataOfKRFFrame(char* bufferForKRM, int bufferForKRMSize, int numberOfFrame);
    int getJpegDataOfKRFFrame(char* bufferForJpeg, int bufferForJpegSize, int numberOfFrame);

private:
    KRFStream(const KRFStream&);
    KRFStream& operator=(const KRFStream&);

    KRFStreamStates mKRFStreamState;
    std::vector<uint64_t> mIdxListKRM;   /* offset of each raw frame signature */
    std::vector<uint64_t> mIdxListJPEG;  /* offset of each accepted image tag */
    std::vector<uint32_t> mSizeListKRM;  /* raw block: signature up to its image tag */
    std::vector<uint32_t> mSizeListJPEG; /* image block: tag up to the 0xFF of 0xFF 0xD9 */
    FILE* mFile;
    const char* mBuffer;
    std::unique_ptr<char[]> mOwnCopy;
    bool mDeepCpy;
    int mHeaderVersion;
    int mHeaderSize;
};

#endif /* ZIVUDUROD_H */
