// The modern API from an installed library: opens the frame the test wrote
// as a recording, decodes it into its own memory and reads its metadata.
#include <zivudurod.hpp>

#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: modern FRAME EXPECTED\n");
        return 2;
    }
    std::ifstream expectedFile(argv[2]);
    unsigned int width = 0, height = 0, minimum = 0, maximum = 0, mean = 0;
    expectedFile >> width >> height >> minimum >> maximum >> mean;
    std::vector<unsigned int> values;
    for (unsigned int v; expectedFile >> v;)
        values.push_back(v);

    try {
        // --- the example of docs/cpp-api.md ---
        zivudurod::Recording recording = zivudurod::Recording::open(argv[1]);
        std::vector<std::uint16_t> pixels;
        for (std::size_t i = 0; i < recording.frameCount(); ++i) {
            const zivudurod::FrameEntry where = recording.entry(i);
            pixels.resize(640 * 512); // room for the largest camera frame
            const zivudurod::FrameInfo info = recording.decode(i, pixels.data(), pixels.size());
            std::printf("frame %zu at %llu: %u x %u, %u..%u, hotspot %u,%u\n", i,
                        static_cast<unsigned long long>(where.offset), info.width, info.height, info.min,
                        info.max, info.hotspotX, info.hotspotY);
            std::printf("%s\n", zivudurod::metadataJson(recording.metadata(i)).c_str());
        }
        // --- end of the example ---
        const zivudurod::Frame frame = recording.read(0);
        bool ok = recording.kind() == zivudurod::Kind::frame && recording.frameCount() == 1 &&
                  frame.info.width == width && frame.info.height == height && frame.info.min == minimum &&
                  frame.info.max == maximum && frame.info.mean == mean && frame.values.size() == values.size();
        for (std::size_t i = 0; ok && i < values.size(); ++i)
            ok = frame.values[i] == values[i];
        const zivudurod::Metadata m = recording.metadata(0);
        ok = ok && m.serialData && std::string(m.serialData->begin(), m.serialData->end()) == "cam-42";
        std::printf("zivudurod %s modern API: %s\n", ZIVUDUROD_VERSION_STRING, ok ? "ok" : "unexpected results");
        return ok ? 0 : 1;
    } catch (const zivudurod::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
