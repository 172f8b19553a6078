// Prints every palette as "NAME INDEX R G B" lines, cold to hot.
#include <cstdio>
#include <vector>

#include "zivudurod/render.hpp"

int main()
{
    for (const std::string& name : zivudurod::paletteNames()) {
        const std::vector<std::uint8_t> rgb = zivudurod::paletteColours(zivudurod::parsePalette(name));
        for (std::size_t i = 0; i < rgb.size() / 3; ++i)
            std::printf("%s %zu %u %u %u\n", name.c_str(), i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    }
    return 0;
}
