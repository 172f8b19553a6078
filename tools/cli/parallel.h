// Spreads work items over worker threads, each with its own state.
#ifndef ZIVUDUROD_CLI_PARALLEL_H
#define ZIVUDUROD_CLI_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zcli {

// The number of workers for --jobs N: 0 means one per core; never more than
// there are items.
inline unsigned int workerCount(unsigned int jobs, std::size_t items)
{
    if (jobs == 0)
        jobs = std::max(1u, std::thread::hardware_concurrency());
    if (items < jobs)
        jobs = static_cast<unsigned int>(std::max<std::size_t>(1, items));
    return jobs;
}

// Runs work(worker, item) for every item in 0..items-1, worker w handling
// items in the order it takes them. The first exception stops the handing
// out of further items and is rethrown here once all workers have ended.
template <typename Work>
void runParallel(std::size_t workers, std::size_t items, Work work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorMutex;

    auto worker = [&](std::size_t w) {
        try {
            for (std::size_t item; !failed && (item = next++) < items;)
                work(w, item);
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!firstError)
                firstError = std::current_exception();
            failed = true;
        }
    };

    if (workers <= 1) {
        worker(0);
    } else {
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back(worker, w);
        for (std::thread& t : threads)
            t.join();
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace zcli

#endif
