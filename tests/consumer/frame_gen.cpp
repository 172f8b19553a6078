// Writes a frame made by the writer and what the library must read from it,
// for the consumer program built against the installed library.
#include <cstdio>
#include <fstream>
#include <vector>

#include "krm_writer.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: frame_gen FRAME EXPECTED\n");
        return 2;
    }
    const uint32_t width = 336, height = 256;
    std::vector<uint16_t> image(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image[y * width + x] = static_cast<uint16_t>(7000 + 3 * x + 2 * y + (x * 7 + y * 13) % 5);
    zivwriter::FrameHeader header;
    header.serial = {'c', 'a', 'm', '-', '4', '2'};
    zivwriter::writeFile(argv[1], zivwriter::buildImageFrame(header, width, height, image));

    const std::vector<uint16_t> expected = zivwriter::readBackImage(width, height, image);
    uint32_t minimum = 16384, maximum = 0;
    uint64_t sum = 0;
    for (uint16_t v : expected) {
        minimum = v < minimum ? v : minimum;
        maximum = v > maximum ? v : maximum;
        sum += v;
    }
    std::ofstream out(argv[2]);
    out << width << ' ' << height << ' ' << minimum << ' ' << maximum << ' ' << (sum / height) / width << '\n';
    for (uint16_t v : expected)
        out << v << '\n';
    return out ? 0 : 1;
}
