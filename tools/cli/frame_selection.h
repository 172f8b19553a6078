// Frame lists as users write them: "1-10,20", "5-" (to the last frame).
#ifndef ZIVUDUROD_CLI_FRAME_SELECTION_H
#define ZIVUDUROD_CLI_FRAME_SELECTION_H

#include <string>
#include <vector>

namespace zcli {

// The frame numbers of `list` in ascending order without repeats, or every
// frame from 1 to frameCount for an empty list. Throws UsageError for a list
// that does not parse and ToolError(file, ...) for a number outside
// 1..frameCount.
std::vector<unsigned int> selectFrames(const std::string& list, unsigned int frameCount, const std::string& file);

} // namespace zcli

#endif
