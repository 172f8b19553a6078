// Test and benchmark helper of the Python package: writes recordings with
// the project's writer, and what the C++ API reads from them, so the Python
// tests compare the binding against the library itself.
//
//   pyhelper fixtures DIR             recordings, DIR/expected.json, DIR/*.u16
//   pyhelper movie FILE N WxH [fusion] a recording of N noisy frames
//   pyhelper decode-rate FILE SECONDS  frames per second of Recording::decode
#include <krm_writer.h>
#include <zivudurod.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zw = zivwriter;
namespace zd = zivudurod;

namespace {

std::vector<uint16_t> pattern(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint16_t> px(std::size_t(w) * h);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            px[std::size_t(y) * w + x] = uint16_t(3000 + 4 * x + 3 * y + rng() % 40 + (seed % 7) * 50);
    // One hot pixel per frame, away from the altered last line.
    px[std::size_t(h / 3 + seed % 10) * w + (w / 4 + seed * 3 % 50)] = uint16_t(12000 + seed);
    return px;
}

zw::FrameHeader header(uint8_t version, uint32_t k) {
    zw::FrameHeader hd;
    hd.version = version;
    hd.timestamp = 1000 + 40 * k;
    if (version != 1 && version != 2) hd.serial = {uint8_t(0x10 + k), 0x00, 0xFE, uint8_t(k)};
    hd.horizontalAdjustment = -3 + int32_t(k);
    hd.verticalAdjustment = 7;
    hd.scale = 100 + k;
    return hd;
}

zw::Bytes frame(uint8_t version, uint32_t k, uint32_t w, uint32_t h) {
    return zw::buildImageFrame(header(version, k), w, h, pattern(w, h, k + 1));
}

// The image header is as long as the recording's raw frame header.
zw::Bytes imageBlock(uint8_t version, const zw::Bytes& jpeg) {
    return zw::buildImageBlock(version, zw::Bytes(zw::headerBytesForVersion(version) - 5, 0), jpeg);
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* codeName(zd::Errc c) {
    switch (c) {
    case zd::Errc::format: return "format";
    case zd::Errc::limit: return "limit";
    case zd::Errc::out_of_range: return "out_of_range";
    default: return "other";
    }
}

// Reads `file` back through the C++ API and describes it as JSON.
std::string describe(const std::string& dir, const std::string& name) {
    const zd::Recording rec = zd::Recording::open(dir + "/" + name);
    std::ostringstream js;
    js << "{\"kind\": " << jsonString(zd::kindName(rec.kind())) << ", \"frames\": [";
    for (std::size_t i = 0; i < rec.frameCount(); ++i) {
        const zd::FrameEntry e = rec.entry(i);
        js << (i ? ", " : "") << "{\"offset\": " << e.offset << ", \"size\": " << e.size
           << ", \"version\": " << e.version << ", \"has_image\": " << (e.hasImage ? "true" : "false")
           << ", \"image_offset\": " << e.imageOffset << ", \"image_size\": " << e.imageSize
           << ", \"image_complete\": " << (e.imageComplete ? "true" : "false")
           << ", \"metadata\": " << zd::metadataJson(rec.metadata(i));
        try {
            const zd::Frame f = rec.read(i);
            const std::string values = name + "-" + std::to_string(i) + ".u16";
            std::ofstream(dir + "/" + values, std::ios::binary)
                .write(reinterpret_cast<const char*>(f.values.data()), std::streamsize(f.values.size() * 2));
            const zd::FrameInfo& n = f.info;
            js << ", \"values\": " << jsonString(values) << ", \"width\": " << n.width << ", \"height\": " << n.height
               << ", \"min\": " << n.min << ", \"max\": " << n.max << ", \"mean\": " << n.mean
               << ", \"hotspot\": [" << n.hotspotX << ", " << n.hotspotY << "]"
               << ", \"complete\": " << (n.complete ? "true" : "false");
        } catch (const zd::Error& err) {
            js << ", \"error\": " << jsonString(codeName(err.code()));
        }
        if (e.hasImage) {
            try {
                js << ", \"visible_size\": " << rec.visible(i).size();
            } catch (const zd::Error&) {
            }
        }
        js << "}";
    }
    js << "]}";
    return js.str();
}

int fixtures(const std::string& dir) {
    // A movie of four 160x128 version 6 frames.
    std::vector<zw::Bytes> movie;
    for (uint32_t k = 0; k < 4; ++k) movie.push_back(frame(6, k, 160, 128));
    zw::writeFile((dir + "/movie.krm").c_str(), zw::buildMovie(movie));

    // A fusion recording: three version 5 frames, each with a small JPEG.
    std::vector<zw::FusionFrame> fusion;
    for (uint32_t k = 0; k < 3; ++k)
        fusion.push_back({frame(5, 10 + k, 160, 128), imageBlock(5, zw::tinyJpeg(16, 8, uint8_t(60 + k)))});
    zw::writeFile((dir + "/fusion.krf").c_str(), zw::buildFusion(fusion));

    // One version 4 frame of a camera size, and one of a size of no camera.
    zw::writeFile((dir + "/single.krm").c_str(), frame(4, 20, 336, 256));
    zw::writeFile((dir + "/odd.krm").c_str(), frame(6, 21, 200, 90));

    // Frames of two sizes in one recording.
    zw::writeFile((dir + "/mixed.krm").c_str(), zw::buildMovie({frame(6, 30, 160, 128), frame(6, 31, 336, 256)}));

    // A movie whose middle frame lost most of its stream: the scan still
    // finds three frames, the middle one does not decode whole.
    zw::Bytes cut = frame(6, 41, 160, 128);
    cut.resize(zw::headerBytesForVersion(6) + 64);
    zw::writeFile((dir + "/damaged.krm").c_str(), zw::buildMovie({frame(6, 40, 160, 128), cut, frame(6, 42, 160, 128)}));

    const char* names[] = {"movie.krm", "fusion.krf", "single.krm", "odd.krm", "mixed.krm", "damaged.krm"};
    std::ofstream out(dir + "/expected.json");
    out << "{";
    bool first = true;
    for (const char* n : names) {
        out << (first ? "" : ",\n") << jsonString(n) << ": " << describe(dir, n);
        first = false;
    }
    out << "}\n";
    return out ? 0 : 1;
}

int movie(const std::string& path, int frames, const std::string& size, bool withImages) {
    unsigned w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%ux%u", &w, &h) != 2) return 2;
    std::vector<zw::Bytes> raws;
    std::vector<zw::FusionFrame> fused;
    for (int k = 0; k < frames; ++k) {
        zw::Bytes f = frame(6, uint32_t(k), w, h);
        if (withImages)
            fused.push_back({std::move(f), imageBlock(6, zw::tinyJpeg(32, 24, 90))});
        else
            raws.push_back(std::move(f));
    }
    zw::writeFile(path.c_str(), withImages ? zw::buildFusion(fused) : zw::buildMovie(raws));
    return 0;
}

int decodeRate(const std::string& path, double seconds) {
    const zd::Recording rec = zd::Recording::open(path);
    const std::size_t n = rec.frameCount();
    const zd::Frame first = rec.read(0);
    std::vector<uint16_t> buf(first.values.size());
    std::size_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        rec.decode(done % n, buf.data(), buf.size());
        ++done;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("%.1f\n", double(done) / elapsed);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string cmd = argc > 1 ? argv[1] : "";
        if (cmd == "fixtures" && argc == 3) return fixtures(argv[2]);
        if (cmd == "movie" && (argc == 5 || argc == 6))
            return movie(argv[2], std::atoi(argv[3]), argv[4], argc == 6 && std::string(argv[5]) == "fusion");
        if (cmd == "decode-rate" && argc == 4) return decodeRate(argv[2], std::atof(argv[3]));
    } catch (const std::exception& e) {
        std::cerr << "pyhelper: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: pyhelper fixtures DIR | movie FILE N WxH [fusion] | decode-rate FILE SECONDS\n";
    return 2;
}
