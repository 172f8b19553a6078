// Work spread over threads, for callers that handle many frames at once (the
// tool's --jobs, the Python package's threads=). Frames of one Recording may
// be decoded on any number of threads at once, so the usual body decodes
// frame `item` into a place of its own.
#ifndef ZIVUDUROD_PARALLEL_HPP
#define ZIVUDUROD_PARALLEL_HPP

#include <cstddef>
#include <functional>

#include "zivudurod/config.h"

namespace zivudurod {

// Workers for a request of `threads` (0: one per core) and `items` pieces of
// work: never more than there are items, at least one.
ZIVUDUROD_API unsigned workerCount(unsigned threads, std::size_t items);

// Calls work(worker, item) for every item in 0 .. items-1 on `workers`
// threads, the calling thread among them; worker is 0 .. workers-1, so a
// caller may keep state per worker. Items are handed out in increasing
// order. Once a call throws, no further item is handed out; after every
// worker has stopped, the exception of the lowest item that threw is
// rethrown, so the error reported does not depend on timing.
ZIVUDUROD_API void parallelFor(std::size_t items, unsigned workers,
                               const std::function<void(unsigned worker, std::size_t item)>& work);

} // namespace zivudurod

#endif
