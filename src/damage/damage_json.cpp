// The damage report as JSON, the same for every face.
#include "zivudurod/damage.hpp"
#include "zivudurod/json.hpp"

namespace zivudurod {

std::string damageJson(const DamageReport& report, const std::string& file)
{
    std::string out = "{\"file\": " + jsonQuote(file) + ", \"kind\": " + jsonQuote(kindName(report.kind)) +
                      ", \"frames\": " + jsonNumber(report.frames) + ", \"bytes\": " + jsonNumber(report.bytes) +
                      ", \"whole\": " + jsonBool(report.whole()) +
                      ", \"whole_frames\": " + jsonNumber(report.wholeFrames()) + ",\n \"findings\": [";
    for (std::size_t k = 0; k < report.findings.size(); ++k) {
        const Finding& f = report.findings[k];
        out += k == 0 ? "\n  " : ",\n  ";
        out += "{\"type\": " + jsonQuote(findingTypeName(f.type)) +
               ", \"frame\": " + (f.frame == 0 ? std::string("null") : jsonNumber(f.frame)) +
               ", \"offset\": " + jsonNumber(f.offset) +
               ", \"length\": " + (f.length == 0 ? std::string("null") : jsonNumber(f.length)) +
               ", \"reason\": " + jsonQuote(f.reason) + "}";
    }
    out += report.findings.empty() ? "" : "\n ";
    out += "],\n \"joined_frames\": [";
    for (std::size_t k = 0; k < report.joinedFrames.size(); ++k)
        out += (k == 0 ? "" : ", ") + jsonNumber(report.joinedFrames[k]);
    out += "],\n \"verdict\": " + jsonQuote(report.verdict) + "}";
    return out;
}

} // namespace zivudurod
