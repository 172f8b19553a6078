// Whether a visible-light picture decodes whole, through libjpeg-turbo.
#ifndef ZIVUDUROD_CLI_JPEG_CHECK_H
#define ZIVUDUROD_CLI_JPEG_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zcli {

// Decodes the JPEG file at `data`; false with libjpeg-turbo's reason in
// `why` when it does not decode or decodes only with a warning (a cut or
// corrupted picture comes back partly gray otherwise).
bool jpegDecodesWhole(const std::uint8_t* data, std::size_t size, std::string& why);

} // namespace zcli

#endif
