// Uses the installed header and library the way an outside program would:
// parses a frame made by the project's writer and checks every value and
// statistic against the expected figures, then indexes and renders it.
#include <zivudurod.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer FRAME EXPECTED\n");
        return 2;
    }
    std::cout.rdbuf(nullptr); // the library's diagnostics are not wanted here

    std::ifstream frameFile(argv[1], std::ios::binary);
    const std::vector<char> frame((std::istreambuf_iterator<char>(frameFile)), std::istreambuf_iterator<char>());
    std::ifstream expectedFile(argv[2]);
    unsigned int width = 0, height = 0, minimum = 0, maximum = 0, mean = 0;
    expectedFile >> width >> height >> minimum >> maximum >> mean;
    std::vector<unsigned int> values;
    for (unsigned int v; expectedFile >> v;)
        values.push_back(v);

    TauBitmapRaw raw(frame.data(), static_cast<int>(frame.size()));
    bool ok = raw.getWidth() == width && raw.getHeight() == height && raw.getMinVal() == minimum &&
              raw.getMaxVal() == maximum && raw.getMeanVal() == mean &&
              raw.getDataRawSize() == values.size() && !values.empty();
    for (size_t i = 0; ok && i < values.size(); ++i)
        ok = raw.getDataRaw()[i] == values[i];

    char serial[16] = {};
    ok = ok && raw.getSerialData(serial, sizeof serial) == 6 && std::string(serial) == "cam-42";

    KRMStream stream(frame.data(), static_cast<int>(frame.size()), false);
    TauBitmapRaw* fromStream = nullptr;
    stream.getFrame(&fromStream, 1);
    ok = ok && stream.getFrameCounter() == 1 && fromStream != nullptr && fromStream->getDataRawSize() == values.size();
    delete fromStream;

    TauBitmapARGBFusion picture(&raw, 255);
    ok = ok && picture.getDataARGBSize() == width * height * 4;

    std::printf("zivudurod %s: %s\n", ZIVUDUROD_VERSION_STRING, ok ? "ok" : "unexpected results");
    return ok ? 0 : 1;
}
