// `zivudurod check FILE`: what is damaged in a recording, and a verdict.
#include "commands.h"

#include "console.h"
#include "damage.h"
#include "recording.h"

#include <zivudurod/json.hpp>

#include <ostream>

namespace zcli {

namespace {

using zivudurod::DamageReport;
using zivudurod::Finding;

void printJson(std::ostream& out, const std::string& input, const DamageReport& report)
{
    out << "{\"file\": " << zivudurod::jsonQuote(input) << ", \"kind\": \"" << zivudurod::kindName(report.kind)
        << "\", \"frames\": " << report.frames << ", \"bytes\": " << report.bytes
        << ", \"whole\": " << (report.whole() ? "true" : "false") << ", \"whole_frames\": " << report.wholeFrames()
        << ",\n \"findings\": [";
    for (std::size_t k = 0; k < report.findings.size(); ++k) {
        const Finding& f = report.findings[k];
        out << (k == 0 ? "\n  " : ",\n  ") << "{\"type\": \"" << zivudurod::findingTypeName(f.type) << "\", \"frame\": ";
        if (f.frame == 0)
            out << "null";
        else
            out << f.frame;
        out << ", \"offset\": " << f.offset << ", \"length\": ";
        if (f.length == 0)
            out << "null";
        else
            out << f.length;
        out << ", \"reason\": " << zivudurod::jsonQuote(f.reason) << "}";
    }
    out << (report.findings.empty() ? "" : "\n ") << "],\n \"joined_frames\": [";
    for (std::size_t k = 0; k < report.joinedFrames.size(); ++k)
        out << (k == 0 ? "" : ", ") << report.joinedFrames[k];
    out << "],\n \"verdict\": " << zivudurod::jsonQuote(report.verdict) << "}\n";
}

} // namespace

int runCheck(const CheckOptions& options)
{
    Console& console = Console::get();
    const zivudurod::Recording recording = openRecording(options.file, console.verbose());
    const std::string input = inputName(options.file);
    DamageReport report;
    try {
        report = examineRecording(recording);
    } catch (const zivudurod::Error& e) {
        throw toolError(e, options.file);
    }
    std::ostream& out = console.out();
    if (options.json) {
        printJson(out, input, report);
    } else {
        for (const Finding& f : report.findings)
            out << findingPlace(f) << ": " << f.reason << "\n";
        for (std::size_t frame : report.joinedFrames)
            out << "frame " << frame << " (offset " << recording.entry(frame - 1).offset
                << "): note: its data holds the frame signature by chance; read as one frame (not damage)\n";
        out << input << ": " << report.verdict << "\n";
    }
    out.flush();
    return report.whole() ? 0 : kDamagedStatus;
}

} // namespace zcli
