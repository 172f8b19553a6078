// `zivudurod palettes`: the palettes' names, and with -o DIR a strip of each
// as DIR/<palette>.png.
#include "commands.h"

#include "console.h"
#include "output_files.h"
#include "png_writer.h"

#include <zivudurod/render.hpp>

#include <vector>

namespace zcli {
using zpng::encodePng;
using zpng::PngLayout;

namespace {

constexpr std::uint32_t kStripWidth = 256;
constexpr std::uint32_t kStripHeight = 24;

} // namespace

int runPalettes(const PalettesOptions& options)
{
    const std::vector<std::string> names = zivudurod::paletteNames();
    Console& console = Console::get();
    if (options.outputDir.empty()) {
        for (const std::string& name : names)
            console.out() << name << '\n';
        console.out().flush();
        if (!console.out())
            throw ToolError("standard output", "write error");
        return 0;
    }

    prepareOutputFolder(options.outputDir);
    const std::string prefix = options.outputDir.back() == '/' ? options.outputDir : options.outputDir + "/";
    std::vector<std::string> targets;
    for (const std::string& name : names)
        targets.push_back(prefix + name + ".png");
    refuseToOverwrite(targets, options.force);

    std::vector<unsigned char> pixels(std::size_t(kStripWidth) * kStripHeight * 3);
    for (std::size_t k = 0; k < names.size(); ++k) {
        zivudurod::RenderOptions render;
        render.palette = zivudurod::parsePalette(names[k]);
        render.format = zivudurod::PixelFormat::rgb;
        // Wider than tall: cold on the left, hot on the right.
        zivudurod::renderColorbar(render, zivudurod::DisplayRange{0, 255}, false, pixels.data(), kStripWidth,
                                  kStripHeight);
        const std::vector<unsigned char> png = encodePng(PngLayout::Rgb8, kStripWidth, kStripHeight, pixels.data());
        writeFileAtomically(targets[k], png.data(), png.size());
    }
    if (!console.quiet())
        console.note("wrote " + std::to_string(names.size()) + " palette strips to " + options.outputDir);
    return 0;
}

} // namespace zcli
