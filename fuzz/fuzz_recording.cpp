// The modern API over any bytes held in memory: the index (whole, or built
// by indexMore() in random steps, which must end as the whole one), every
// frame decoded into buffers of random capacity, metadata and its JSON,
// visible pictures and raw bytes, all under random limits; and the push
// indexer fed the bytes in pieces, which must give the whole index. Only
// zivudurod::Error with a code that fits the call may come out; anything
// else, a write outside a buffer or a broken invariant is a finding.
//
// Input: 16 control bytes (flags, limits, index step, capacity slack), then
// the recording's bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "zivudurod/damage.hpp"
#include "zivudurod/json.hpp"
#include "zivudurod/recording.hpp"

namespace zv = zivudurod;

namespace {

constexpr size_t kControlBytes = 16;
constexpr uint16_t kSentinel = 0xA5A5;

// Runs `call`; an Error must carry one of `allowed`. True when it returned.
template <typename Call>
bool allowing(std::initializer_list<zv::Errc> allowed, Call&& call)
{
    try {
        call();
        return true;
    } catch (const zv::Error& e) {
        FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), e.code()) != allowed.end());
        FUZZ_CHECK(*e.what() != '\0' && !e.reason().empty());
        return false;
    }
}

zv::Limits limitsOf(const zivfuzz::Input& in)
{
    zv::Limits limits;
    if (in.u8(0) & 4) {
        // Small enough that the seeds reach them.
        limits.maxFrameBytes = in.u16(1) * 16u;
        limits.maxWidth = in.u16(3) % 800;
        limits.maxHeight = in.u16(5) % 600;
        limits.maxImageBytes = in.u16(7) * 4u;
    }
    return limits;
}

bool sameEntry(const zv::FrameEntry& a, const zv::FrameEntry& b)
{
    return a.offset == b.offset && a.size == b.size && a.version == b.version && a.hasImage == b.hasImage &&
           a.imageOffset == b.imageOffset && a.imageSize == b.imageSize && a.imageComplete == b.imageComplete &&
           a.joined == b.joined;
}

void checkIndex(const zv::Recording& r, const std::vector<char>& bytes)
{
    const uint64_t size = bytes.size();
    FUZZ_CHECK(r.size() == size);
    FUZZ_CHECK(r.frameCount() > 0);
    FUZZ_CHECK(r.headerVersion() == r.entry(0).version);
    uint64_t end = 0;
    for (size_t k = 0; k < r.frameCount(); ++k) {
        const zv::FrameEntry e = r.entry(k);
        FUZZ_CHECK(e.offset >= end && e.size > 0 && e.offset + e.size <= size);
        FUZZ_CHECK(std::memcmp(bytes.data() + e.offset, "VORN", 4) == 0);
        FUZZ_CHECK(e.version == (e.size > 4 ? static_cast<uint8_t>(bytes[e.offset + 4]) : -1));
        FUZZ_CHECK(e.hasImage == (r.kind() == zv::Kind::fusion));
        end = e.offset + e.size;
        if (e.hasImage) {
            FUZZ_CHECK(e.imageOffset == end && e.imageOffset + e.imageSize <= size);
            FUZZ_CHECK(std::memcmp(bytes.data() + e.imageOffset, "JPEG", 4) == 0);
            end = e.imageOffset + e.imageSize;
        }
        FUZZ_CHECK(!e.joined || r.kind() != zv::Kind::fusion);
    }
    FUZZ_CHECK(r.kind() != zv::Kind::frame || (r.frameCount() == 1 && r.entry(0).offset == 0));
    FUZZ_CHECK(!allowing({zv::Errc::out_of_range}, [&] { r.entry(r.frameCount()); }));
}

void checkFrame(const zv::Recording& r, size_t k, const zivfuzz::Input& in, const std::vector<char>& bytes)
{
    const zv::FrameEntry e = r.entry(k);
    const zv::Limits& limits = r.limits();

    std::vector<uint8_t> raw;
    if (allowing({zv::Errc::limit}, [&] { raw = r.rawBytes(k); }))
        FUZZ_CHECK(raw.size() == e.size && std::memcmp(raw.data(), bytes.data() + e.offset, raw.size()) == 0);
    else
        FUZZ_CHECK(e.size > limits.maxFrameBytes);

    zv::Frame frame;
    const bool decoded = allowing({zv::Errc::format, zv::Errc::limit}, [&] { frame = r.read(k); });
    if (decoded) {
        const zv::FrameInfo& info = frame.info;
        FUZZ_CHECK(info.width > 0 && info.height > 0);
        FUZZ_CHECK(info.width <= limits.maxWidth && info.height <= limits.maxHeight);
        FUZZ_CHECK(frame.values.size() == info.pixelCount());
        FUZZ_CHECK(info.hotspotX < info.width && info.hotspotY < info.height);
        // The hotspot is the first largest value.
        const auto hot = std::max_element(frame.values.begin(), frame.values.end());
        FUZZ_CHECK(static_cast<size_t>(hot - frame.values.begin()) ==
                   size_t(info.hotspotY) * info.width + info.hotspotX);
    }

    // The same frame into a buffer of some capacity around its size; the
    // buffer is exactly that large, so a write past it is caught, and a
    // refused decode must leave it untouched.
    const size_t need = decoded ? frame.values.size() : 0;
    const int slack = static_cast<int>(in.u8(13) % 7) - 3;
    size_t capacity = need + static_cast<size_t>(std::max(slack, -static_cast<int>(need)));
    if (in.u8(14) & 1)
        capacity = in.u16(14) >> 1;
    std::vector<uint16_t> out(capacity, kSentinel);
    zv::FrameInfo info;
    const bool fitted = allowing({zv::Errc::format, zv::Errc::limit, zv::Errc::buffer_too_small},
                                 [&] { info = r.decode(k, out.empty() ? nullptr : out.data(), out.size()); });
    if (fitted && !out.empty()) {
        FUZZ_CHECK(decoded && info.pixelCount() <= capacity);
        FUZZ_CHECK(std::equal(frame.values.begin(), frame.values.end(), out.begin()));
        FUZZ_CHECK(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(need), out.end(),
                               [](uint16_t v) { return v == kSentinel; }));
        FUZZ_CHECK(info.width == frame.info.width && info.height == frame.info.height &&
                   info.min == frame.info.min && info.max == frame.info.max && info.mean == frame.info.mean &&
                   info.complete == frame.info.complete && info.nonstandard == frame.info.nonstandard);
    } else if (!fitted) {
        FUZZ_CHECK(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == kSentinel; }));
        FUZZ_CHECK(!decoded || capacity < need);
    }

    // Metadata from the header alone is that of the whole frame, and its
    // JSON is valid.
    const zv::Metadata m = r.metadata(k);
    FUZZ_CHECK(m.version == e.version);
    const std::string json = zv::metadataJson(m);
    FUZZ_CHECK(nlohmann::json::accept(json));
    if (!raw.empty())
        FUZZ_CHECK(zv::metadataJson(zv::parseMetadata(raw.data(), raw.size())) == json);

    std::vector<uint8_t> jpeg;
    if (allowing({zv::Errc::no_image, zv::Errc::limit}, [&] { jpeg = r.visible(k); })) {
        FUZZ_CHECK(e.hasImage && e.imageComplete && e.imageSize <= limits.maxImageBytes);
        FUZZ_CHECK(jpeg.size() >= 5 && jpeg.size() <= e.imageSize + 2);
        FUZZ_CHECK(jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[2] == 0xFF);
        FUZZ_CHECK(jpeg[jpeg.size() - 2] == 0xFF && jpeg.back() == 0xD9);
        const char* block = bytes.data() + e.imageOffset;
        FUZZ_CHECK(std::memcmp(jpeg.data(), block + e.imageSize - (jpeg.size() - 2), jpeg.size() - 2) == 0);
    }
}

// The damage examination of bytes in memory never fails; its findings and
// salvage plan lie within the input, the plan in order, each raw frame of it
// a frame of the index from its signature on.
void checkDamage(const zv::Recording& r, const std::vector<char>& bytes)
{
    const zv::DamageReport report = zv::examine(r);
    FUZZ_CHECK(report.frames == r.frameCount() && report.bytes == bytes.size());
    FUZZ_CHECK(report.whole() == report.findings.empty() && !report.verdict.empty());
    for (const zv::Finding& f : report.findings)
        FUZZ_CHECK(f.frame <= report.frames && f.offset + f.length <= bytes.size() && !f.reason.empty());
    uint64_t end = 0;
    size_t previous = 0;
    for (const zv::SalvagedFrame& s : report.salvage) {
        FUZZ_CHECK(s.frame > previous && s.frame <= report.frames);
        const zv::FrameEntry e = r.entry(s.frame - 1);
        FUZZ_CHECK(s.raw.offset >= std::max(end, e.offset) && s.raw.offset + s.raw.length <= e.offset + e.size);
        FUZZ_CHECK(s.raw.length >= 2048 && std::memcmp(bytes.data() + s.raw.offset, "VORN", 4) == 0);
        end = s.raw.offset + s.raw.length;
        if (s.image.length != 0) {
            FUZZ_CHECK(s.image.offset == e.imageOffset && s.image.offset + s.image.length <= bytes.size());
            end = s.image.offset + s.image.length;
        }
        previous = s.frame;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zivfuzz::Input in(data, size, kControlBytes);
    const std::vector<char>& bytes = in.payload();
    zv::OpenOptions options;
    options.limits = limitsOf(in);

    // Any bytes as a JSON string.
    FUZZ_CHECK(nlohmann::json::accept(zv::jsonQuote(std::string(bytes.begin(), bytes.end()))));

    // Pushed in pieces of one size: the entries and kind of the whole
    // index, or the same refusal.
    zv::PushIndexer pushed(options.limits);
    const size_t piece = 1 + (in.u8(15) < 16 ? in.u8(15) : in.u8(15) * 31u);
    for (size_t at = 0; at < bytes.size(); at += piece)
        pushed.push(bytes.data() + at, std::min(piece, bytes.size() - at));
    const bool pushFound = allowing({zv::Errc::format}, [&] { pushed.finish(); });
    const bool found = allowing({zv::Errc::format}, [&] {
        const zv::Recording r = zv::Recording::borrow(in.bytes(), bytes.size(), options);
        FUZZ_CHECK(pushed.entries().size() == r.frameCount() && pushed.kind() == r.kind());
        for (size_t k = 0; k < r.frameCount() && k < pushed.entries().size(); ++k)
            FUZZ_CHECK(sameEntry(pushed.entries()[k], r.entry(k)));
    });
    FUZZ_CHECK(pushFound == found);

    allowing({zv::Errc::format}, [&] {
        // No frame at all is the only reason to refuse the bytes.
        const zv::Recording r = zv::Recording::borrow(in.bytes(), bytes.size(), options);
        checkIndex(r, bytes);
        checkDamage(r, bytes);
        // The first frames and the last: a recording of many frames mostly
        // repeats the same paths, at the cost of a decode each.
        const size_t n = r.frameCount();
        for (size_t k = 0; k < n; ++k)
            if (k < 3 || k + 1 == n)
                checkFrame(r, k, in, bytes);

        // Deferred: random steps, a cancel now and then; the index that grows
        // is always a prefix of the whole one and ends equal to it.
        zv::OpenOptions deferred = options;
        deferred.deferIndex = true;
        const uint32_t cancelAt = (in.u8(0) & 8) ? in.u8(12) % 4 : UINT32_MAX;
        uint32_t calls = 0;
        deferred.progress = [&](uint64_t done, uint64_t total, size_t frames) {
            FUZZ_CHECK(done <= total && total == bytes.size() && frames <= n);
            return calls++ != cancelAt;
        };
        zv::Recording d = zv::Recording::borrow(in.bytes(), bytes.size(), deferred);
        FUZZ_CHECK(d.frameCount() == 0 && !d.indexComplete());
        const uint64_t step = 1 + (in.u32(9) & 0x1FFFFF);
        size_t seen = 0;
        for (int round = 0; round < 64; ++round) {
            bool complete = false;
            if (!allowing({zv::Errc::io}, [&] { complete = d.indexMore(step); }))
                break; // cancelled
            FUZZ_CHECK(d.frameCount() >= seen && d.frameCount() <= n);
            for (size_t k = 0; k < d.frameCount(); ++k)
                FUZZ_CHECK(sameEntry(d.entry(k), r.entry(k)));
            seen = d.frameCount();
            if (seen > 0)
                FUZZ_CHECK(d.kind() == r.kind() || r.kind() == zv::Kind::frame);
            if (complete) {
                FUZZ_CHECK(d.indexComplete() && seen == n && d.kind() == r.kind());
                break;
            }
        }
    });
    return 0;
}
