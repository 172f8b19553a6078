// Assembly of decoded words into image lines. A line is a run of pixel words
// after two markers; the width is the length of the first line when it has
// more than 159 values; shorter later lines are dropped. The last line of the
// four known formats may end up to three values short.
#ifndef ZIVUDUROD_LINE_ASSEMBLY_H
#define ZIVUDUROD_LINE_ASSEMBLY_H

#include <cstdint>
#include <vector>

namespace zivudurod {

struct AssembledLines {
    uint32_t width = 0;  // 4294967295 when no line set it
    uint32_t height = 0; // lines kept
    uint32_t mean = 0;
    uint32_t minimum = 16384; // over every value put into a line, kept or not
    uint32_t maximum = 0;
    uint32_t hotspotX = 0; // position in its line, from 1
    uint32_t hotspotY = 0; // lines started up to the hotspot's, dropped ones included
};

// Whether the line being assembled is complete before `word`.
bool lineIsComplete(int lineLength, int referenceLineWidth, int line_count, uint16_t word);

// Room the assembly needs for the values of `wordCount` decoded words: each
// word, and each of the four steps past the last, yields at most one value.
inline uint32_t assembledValueRoom(uint32_t wordCount) { return wordCount + 4; }

// Assembles `wordCount` decoded words into `rawData`, which has room for
// assembledValueRoom(wordCount) values; the kept lines, row after row, end
// up in its first `valueCount` values (the rest is scratch). Throws
// std::out_of_range for a line longer than 350000 values.
AssembledLines assembleLinesInto(const uint16_t* words, uint32_t wordCount, uint32_t* rawData,
                                 uint32_t& valueCount);

// How the assembly's loops over runs of pixel words run: the best form the
// processor offers (on x86-64 with AVX2, sixteen or 32 words per step), or
// the portable one. Both give the same results.
enum class AssemblyForm { Best, Portable };

// The shape the assembly of `wordCount` words gives, found without storing
// or counting values; throws as assembleLinesInto.
struct LineLayout {
    uint32_t width = 0;      // as AssembledLines
    uint32_t height = 0;
    uint32_t valueCount = 0; // values of the kept lines
    uint32_t extent = 0;     // one past the furthest value stored, kept or not
    bool dropped = false;    // a line was dropped (later ones overwrite it)
};
LineLayout layoutLines(const uint16_t* words, uint32_t wordCount, AssemblyForm form = AssemblyForm::Best);

// The first largest value stored, in the order of storing, and its place.
struct FirstMaximum {
    uint16_t value = 0;
    uint32_t at = 0;
};

// assembleLinesInto with 16-bit values, into `out`, which has room for the
// layout's extent. With no line dropped, `firstMax` is the first maximum of
// out[0 .. valueCount) in row-major order.
AssembledLines assembleLines16(const uint16_t* words, uint32_t wordCount, uint16_t* out, FirstMaximum& firstMax,
                               AssemblyForm form = AssemblyForm::Best);

// The same into a vector, which ends up holding exactly the kept lines.
AssembledLines assembleLines(const uint16_t* words, uint32_t wordCount, std::vector<uint32_t>& rawData);

} // namespace zivudurod

#endif
