// Text for JSON output, shared by every face that prints JSON.
#ifndef ZIVUDUROD_JSON_HPP
#define ZIVUDUROD_JSON_HPP

#include <string>

#include "zivudurod/config.h"

namespace zivudurod {

// `text` as a quoted JSON string: always valid UTF-8, whatever the input
// (each byte that is not part of a well-formed UTF-8 sequence becomes
// U+FFFD), with quotes, backslashes and control characters escaped. For
// file names and header texts that may hold any bytes.
ZIVUDUROD_API std::string jsonQuote(const std::string& text);

// `value` as a JSON number: the shortest text that reads back as exactly
// `value` ("0.1", "1e+21"); "null" for NaN and infinities, which JSON cannot
// write.
ZIVUDUROD_API std::string jsonNumber(double value);

} // namespace zivudurod

#endif
