// The subcommands of the tool. Each returns the process's exit status and
// reports failures by throwing ToolError or UsageError.
#ifndef ZIVUDUROD_CLI_COMMANDS_H
#define ZIVUDUROD_CLI_COMMANDS_H

#include <string>

namespace zcli {

struct InfoOptions {
    std::string file;
    bool frames = false; // one row per frame
    bool json = false;
    bool csv = false;
};
int runInfo(const InfoOptions& options);

struct ExportOptions {
    std::string file;
    std::string outputDir;
    std::string palette = "fusion"; // gray, rgb, fusion, rainbow
    int alpha = -1;                 // 0..255 for RGBA from the ARGB renderers
    bool raw16 = false;             // 16-bit gray holding the raw values
    std::string frames;             // "1-10,20"; empty for all
    unsigned int jobs = 1;          // 0: one per core
    bool force = false;
};
int runExport(const ExportOptions& options);

struct ExtractOptions {
    std::string file;
    std::string outputDir;
    bool raw = false; // also the raw frame blocks, as single-frame files
    std::string frames;
    bool force = false;
};
int runExtract(const ExtractOptions& options);

struct SynthOptions {
    std::string output;
    std::string kind = "movie"; // movie or fusion
    unsigned int frames = 10;
    std::string size = "160x128";
    unsigned int plantSignature = 0; // frame (from 1) given a chance signature; 0: none
    bool force = false;
};
int runSynth(const SynthOptions& options);

} // namespace zcli

#endif
