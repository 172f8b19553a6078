// `zivudurod check FILE`: what is damaged in a recording, and a verdict.
#include "commands.h"

#include "console.h"
#include "damage.h"
#include "recording.h"

#include <ostream>

namespace zcli {

using zivudurod::DamageReport;
using zivudurod::Finding;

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
        out << zivudurod::damageJson(report, input) << '\n';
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
