#include "png.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

namespace zview {

namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

void check(int rc)
{
    if (rc != 0)
        throw std::runtime_error(std::string("PNG encoding failed: ") + spng_strerror(rc));
}

} // namespace

std::string encodeRgbPng(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgb)
{
    std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        throw std::bad_alloc();
    struct spng_ihdr ihdr = {};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1));
    check(spng_set_ihdr(ctx.get(), &ihdr));
    // Playback encodes a frame per request and sends it over loopback:
    // stored (level 0, no filter) costs the server and the browser the least
    // time, about 1 ms for 640x512, where level 1 costs some 8 ms.
    check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 0));
    check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE));
    const std::size_t length = static_cast<std::size_t>(width) * height * 3;
    check(spng_encode_image(ctx.get(), rgb, length, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));
    std::size_t size = 0;
    int rc = 0;
    void* png = spng_get_png_buffer(ctx.get(), &size, &rc);
    check(rc);
    if (!png)
        throw std::runtime_error("PNG encoding failed: no output");
    std::string file(static_cast<const char*>(png), size);
    std::free(png);
    return file;
}

} // namespace zview
